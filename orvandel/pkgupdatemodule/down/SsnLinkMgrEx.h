#pragma once
// A local sync's block links are the download's block-source links opened from the main-server
// road: five links per source (a source listed twice is one source), bind kind 3, 8 blocks in
// flight on the links of the first source and 1 on later ones, links closed after 60 s of
// silence, and any refused, bad or unwritable block fails the sync.
#include "down/SsnLink.h"
#include "down/SsnLinkMgr.h"

namespace down {

using SsnLinkMgrEx = SsnLinkMgr;
using SsnLinkEx = SsnLink;

}  // namespace down
