#pragma once
// The search worker of a list page: it filters a copy of the page's rows by the search rule
// on its own thread and hands the kept rows to the UI thread, where the page merges them into
// its list. The list model itself is only ever touched on the UI thread. A newer request
// replaces one still waiting; results of older or cancelled requests are not delivered.
#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "controls/KeyedMerge.h"

namespace lumisk::controls {

class ListSearchWorker : public QObject {
    Q_OBJECT
public:
    struct Row {
        MergeRow row;
        std::string name, second, third;  // the texts the search rule looks at (GBK)
        bool has_third = false;
    };
    using Done = std::function<void(std::vector<MergeRow> kept)>;

    // done runs on the thread that owns this object (the UI thread).
    explicit ListSearchWorker(Done done, QObject* parent = nullptr);
    ~ListSearchWorker() override;  // stops and joins the worker

    // UI thread only.
    void Request(std::vector<Row> rows, std::string search_text);
    // UI thread only: the answer of every request made so far is dropped. A page calls it when
    // it shows its list without a search (the box cleared, another view), so that an answer
    // still in flight cannot replace what the page shows.
    void Cancel();

signals:
    // On the UI thread after each answer was handed to the page or dropped as stale.
    void answered();

private:
    void run();

    struct Job {
        uint64_t generation;
        std::vector<Row> rows;
        std::string text;
    };
    Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;   // guarded by mutex_
    bool stopping_ = false;        // guarded by mutex_
    uint64_t generation_ = 0;      // UI thread only
    std::thread thread_;
};

}  // namespace lumisk::controls
