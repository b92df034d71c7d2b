// The host side of a quick search, for end-to-end tests: a result sink and a notifier that
// collect what the search reports, and a callback with scripted answers.
//
// Everything here uses only the public headers' fields and virtual slots, so it works with
// the library linked in statically and with libfatsift.so (support/fatsift_library.h) alike;
// under -fsanitize=vptr the executable must link one of them for the type information.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_controller.h"
#include "fatsift/search_notifier.h"
#include "fatsift/search_progress.h"
#include "fatsift/sector_reader.h"
#include "support/collected_tree.h"

namespace fatsift::testing {

// Takes over every root and every node it accepts. By default it accepts every node;
// `accept` may refuse some (AddNode then answers 0 and the library keeps the node).
class CollectingSink : public IResultSink {
public:
    void AddRoot(CFileSystemNode* root, u64 reserved1, u64 reserved2, u64 reserved3) override;
    u32 AddNode(CFileNode* node, CFileNode* parent, int* stop) override;

    // The last root and every accepted node, handed over as a tree; the sink is left empty.
    CollectedTree TakeTree();
    // Whether `node` is one this sink accepted (it may since have gone to a tree).
    bool Accepted(const CFileNode* node) const { return accepted_.count(node) != 0; }

    std::function<bool(const CFileNode&)> accept;

    std::vector<std::unique_ptr<CFileSystemNode>> roots;
    std::vector<std::unique_ptr<CFileNode>> nodes;
    u32 refusedCount = 0;
    // AddRoot calls whose three extra arguments were not all 0.
    u32 rootsWithExtraArguments = 0;
    // AddNode calls that passed a parent (the quick search passes null).
    u32 nodesWithParent = 0;
    // AddNode calls with a null node.
    u32 nullNodes = 0;

private:
    std::set<const CFileNode*> accepted_;
};

// Records what the search tells the notifier.
class CollectingNotifier : public ISearchNotifier {
public:
    void NotifyNode(u64 reserved, CFileNode* node) override;
    void NotifyOffset(u64 byteOffset) override { offsets.push_back(byteOffset); }

    std::vector<const CFileNode*> notifiedNodes;
    // NotifyNode calls whose first argument was not 0.
    u32 nonZeroReserved = 0;
    std::vector<u64> offsets;
};

// One progress record as received.
struct ProgressRecord {
    u32 kind = 0;
    u64 total = 0;
    u64 done = 0;
    // Whether every byte other than the three fields was 0.
    bool restZero = true;

    bool operator==(const ProgressRecord&) const = default;
};

// Answers from scripts: each call takes the next answer, and the last answer repeats once
// the script runs out. Empty scripts answer "running", "no stop" and "wants progress". The
// conditions, when set, override the scripts while they hold (e.g. "stop once a node of a
// subfolder has arrived").
class ScriptedCallback : public ISearchCallback {
public:
    void ReportProgress(const SearchProgress* record) override;
    u32 IsRunning() override;
    bool WantsProgress() override;
    bool IsStopRequested() override;

    // IsStopRequested answers false `calls` times, then true.
    void StopAfter(u32 calls);
    // The `done` values of every record, in order.
    std::vector<u64> ProgressValues() const;

    std::vector<u32> runningAnswers;
    std::vector<bool> stopAnswers;
    std::vector<bool> wantsProgressAnswers;
    std::function<bool()> notRunningWhen;
    std::function<bool()> stopWhen;

    std::vector<ProgressRecord> progress;
    // ReportProgress calls not preceded by a WantsProgress that answered true, and calls
    // with a null record.
    u32 unaskedProgress = 0;
    u32 isRunningCalls = 0;
    u32 stopCalls = 0;
    // IsStopRequested calls made right after IsRunning answered 0.
    u32 stopAskedWhileNotRunning = 0;
    u32 wantsProgressCalls = 0;

private:
    bool progressAllowed_ = false;
    bool lastRunningAnswer_ = true;
};

// A sink, a notifier and a callback that run one quick search after another.
class TestHost {
public:
    // Hands the sink (and, with `withNotifier`, the notifier) to `searcher` and runs
    // Search(device, callback or null). Returns the result code.
    u32 Search(IQuickFileSystemSearchController& searcher, ISectorReader& device,
               bool withCallback = true, bool withNotifier = true);
    // What the last searches reported, as a tree; the sink is left empty.
    CollectedTree TakeTree() { return sink.TakeTree(); }
    // Notified nodes that the sink did not accept (every notified node must be accepted).
    u32 NotifiedButNotAccepted() const;

    CollectingSink sink;
    CollectingNotifier notifier;
    ScriptedCallback callback;
};

}  // namespace fatsift::testing
