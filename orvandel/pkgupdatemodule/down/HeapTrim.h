#pragma once
// Gives the free pages of every heap arena back to the system when it is destroyed. A download
// frees tens of megabytes (its indexes, its file table, the blocks it received) into the arenas of
// the threads that ran it, and glibc keeps them: it trims only the top of a heap, and only past
// M_TRIM_THRESHOLD, so a server that ran a download would hold them at rest. A DownTask holds one
// as its first member, destroyed last, once everything the task owned has been freed.
// Any thread.
#include <malloc.h>

namespace down {

class HeapTrim {
public:
    HeapTrim() = default;
    HeapTrim(const HeapTrim&) = delete;
    HeapTrim& operator=(const HeapTrim&) = delete;
    ~HeapTrim() { ::malloc_trim(0); }
};

}  // namespace down
