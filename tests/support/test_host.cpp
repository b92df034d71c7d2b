/*
 * Plays the host's side of a search: the sink keeps roots and nodes, the notifier logs
 * announcements, and the callback answers from scripts. Calls that depart from the expected
 * protocol are counted instead of failing at once, so a test can assert on the counters
 * afterwards. TestHost connects the three to a searcher and compares what was notified with what
 * was accepted.
 */
#include "support/test_host.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace fatsift::testing {

namespace {

// Once a script runs out, its last answer repeats: with two entries, call 5 gets the second. An
// empty script gives the fallback.
template <typename T>
T NextAnswer(const std::vector<T>& script, u32 call, T fallback) {
    if (script.empty()) {
        return fallback;
    }
    return script[std::min<std::size_t>(call, script.size() - 1)];
}

// Works on a raw copy with the three known fields blanked, so a stray value in any other byte,
// padding included, is noticed.
bool RestOfRecordIsZero(const SearchProgress& record) {
    std::array<u8, sizeof(SearchProgress)> bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    std::fill_n(bytes.begin() + offsetof(SearchProgress, kind), sizeof record.kind, 0);
    std::fill_n(bytes.begin() + offsetof(SearchProgress, total), sizeof record.total, 0);
    std::fill_n(bytes.begin() + offsetof(SearchProgress, done), sizeof record.done, 0);
    return std::all_of(bytes.begin(), bytes.end(), [](u8 b) { return b == 0; });
}

}  // namespace

void CollectingSink::AddRoot(CFileSystemNode* root, u64 reserved1, u64 reserved2, u64 reserved3) {
    if (reserved1 != 0 || reserved2 != 0 || reserved3 != 0) {
        ++rootsWithExtraArguments;
    }
    if (root != nullptr) {
        roots.emplace_back(root);
    }
}

u32 CollectingSink::AddNode(CFileNode* node, CFileNode* parent, int* /*stop*/) {
    if (parent != nullptr) {
        ++nodesWithParent;
    }
    if (node == nullptr) {
        ++nullNodes;
        return 0;
    }
    // A refused node is counted but not stored, and 0 is returned for it.
    if (accept && !accept(*node)) {
        ++refusedCount;
        return 0;
    }
    nodes.emplace_back(node);
    // Remembered by address apart from the owning list, so Accepted can still be asked after
    // TakeTree has moved the nodes away.
    accepted_.insert(node);
    return 1;
}

CollectedTree CollectingSink::TakeTree() {
    std::unique_ptr<CFileSystemNode> root;
    if (!roots.empty()) {
        // Only the last root goes into the tree; clearing the list destroys earlier ones.
        root = std::move(roots.back());
    }
    roots.clear();
    return CollectedTree(std::move(root), std::move(nodes));
}

void CollectingNotifier::NotifyNode(u64 reserved, CFileNode* node) {
    if (reserved != 0) {
        ++nonZeroReserved;
    }
    notifiedNodes.push_back(node);
}

void ScriptedCallback::ReportProgress(const SearchProgress* record) {
    if (!progressAllowed_ || record == nullptr) {
        ++unaskedProgress;
    }
    // Permission covers one report, so a second without a new WantsProgress call counts as
    // unasked. A null record counts even when permitted.
    progressAllowed_ = false;
    if (record != nullptr) {
        progress.push_back(
            {record->kind, record->total, record->done, RestOfRecordIsZero(*record)});
    }
}

u32 ScriptedCallback::IsRunning() {
    u32 answer = NextAnswer<u32>(runningAnswers, isRunningCalls++, 1);
    // The predicate can only turn the answer to 0, and the script advances either way.
    if (notRunningWhen && notRunningWhen()) {
        answer = 0;
    }
    lastRunningAnswer_ = answer != 0;
    return answer;
}

bool ScriptedCallback::WantsProgress() {
    progressAllowed_ = NextAnswer<bool>(wantsProgressAnswers, wantsProgressCalls++, true);
    return progressAllowed_;
}

bool ScriptedCallback::IsStopRequested() {
    // Relies on the answer IsRunning last gave, so the order of the two calls matters.
    if (!lastRunningAnswer_) {
        ++stopAskedWhileNotRunning;
    }
    const bool answer = NextAnswer<bool>(stopAnswers, stopCalls++, false);
    return answer || (stopWhen && stopWhen());
}

void ScriptedCallback::StopAfter(u32 calls) {
    // StopAfter(2) scripts false, false, true, and the last answer repeats. The position comes
    // from stopCalls, which is not reset here, so earlier calls use up answers.
    stopAnswers.assign(calls, false);
    stopAnswers.push_back(true);
}

std::vector<u64> ScriptedCallback::ProgressValues() const {
    std::vector<u64> values;
    for (const ProgressRecord& record : progress) {
        values.push_back(record.done);
    }
    return values;
}

u32 TestHost::Search(IQuickFileSystemSearchController& searcher, ISectorReader& device,
                     bool withCallback, bool withNotifier) {
    // The sink and notifier are set before the search starts; without a notifier, null is passed
    // explicitly.
    searcher.SetResultSink(&sink);
    searcher.SetNotifier(withNotifier ? &notifier : nullptr);
    return searcher.Search(&device, withCallback ? &callback : nullptr);
}

u32 TestHost::NotifiedButNotAccepted() const {
    return static_cast<u32>(
        std::count_if(notifier.notifiedNodes.begin(), notifier.notifiedNodes.end(),
                      [this](const CFileNode* n) { return !sink.Accepted(n); }));
}

}  // namespace fatsift::testing
