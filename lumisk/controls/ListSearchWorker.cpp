/*
 * Runs one thread that sleeps until a job is pending, filters its rows with a PinyinMatcher and
 * posts the kept ones back as a queued call. The mutex covers only the handover of the job, so
 * Request does not wait for a running search. Staleness is decided on delivery, by comparing
 * generations.
 */
#include "controls/ListSearchWorker.h"

#include "controls/PinyinMatcher.h"
#include "controls/QueuedHandoff.h"

namespace lumisk::controls {

ListSearchWorker::ListSearchWorker(Done done, QObject* parent)
    : QObject(parent), done_(std::move(done)), thread_([this] { run(); }) {}

ListSearchWorker::~ListSearchWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // A search in progress is finished first, so the thread is gone before the members it uses are
    // destroyed.
    thread_.join();
}

void ListSearchWorker::Request(std::vector<Row> rows, std::string search_text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = Job{++generation_, std::move(rows), std::move(search_text)};
    }
    wake_.notify_one();
}

void ListSearchWorker::Cancel() {
    // A waiting or running job is still searched, but its answer no longer matches: after request
    // 3 this makes the generation 4.
    ++generation_;
}

void ListSearchWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_; });
            // Stopping wins over a job still waiting, which is dropped unsearched.
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
        }
        const PinyinMatcher matcher(job.text);
        std::vector<MergeRow> kept;
        for (auto& row : job.rows) {
            if (matcher.matches(row.name, row.second, row.third, row.has_third)) kept.push_back(std::move(row.row));
        }
        const uint64_t generation = job.generation;
        // Queued to this object's thread; dropped if the object is gone or a newer request exists.
        handoff_release(this);
        QMetaObject::invokeMethod(
            this,
            [this, generation, kept = std::move(kept)]() mutable {
                handoff_acquire(this);
                if (generation == generation_ && done_) done_(std::move(kept));
                emit answered();
            },
            Qt::QueuedConnection);
    }
}

}  // namespace lumisk::controls
