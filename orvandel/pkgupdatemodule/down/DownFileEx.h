#pragma once
// A local sync's file objects are the download's: one file of the new index, compared either by
// reading it (down type 2) or by the old and new index CRCs after the unchanged test and the
// resume (down type 3), written 32 blocks at a time; the sync task tells them not to want a
// block again after a failed write.
#include "down/CheckSumFile.h"
#include "down/DownFile.h"

namespace down {

using DownFileEx = DownFile;
using CheckSumFileEx = CheckSumFile;

}  // namespace down
