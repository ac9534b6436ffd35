// The vault list's hand-made order over the real vault repository, its
// metadata store and the tool's snapshot file: it is what a full reload, a
// repository started afresh and the snapshot all show.

#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing_support;

// Every test starts from four stored passwords and a list that has already loaded them, because
// the constructor fills repository_ first and calls load() last.
class VaultListManualOrder : public VaultRepositoryFixture {
protected:
    VaultListManualOrder() {
        for (const auto& [n, name] : std::vector<std::pair<int, std::string>>{
                 {1, "Alpha"}, {2, "bravo"}, {3, "Charlie"}, {4, "delta"}}) {
            repository_->addPassword(passwordItem(n, name));
        }
        load();
    }

    // Repeats until a pass runs nothing, so work queued by other work is done too before a test
    // looks at the model.
    void settle() {
        while (executor_.runPending() > 0) {
        }
    }
    void load() {
        model_.reload(true);
        settle();
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> names;
        for (const auto& item : model_.passwords()) {
            names.push_back(item.name());
        }
        return names;
    }
    // The names in the order the snapshot file lists the passwords.
    std::vector<std::string> inSnapshot() const {
        const auto text = snapshotText();
        std::vector<std::pair<std::size_t, std::string>> found;
        for (const auto* name : {"Alpha", "bravo", "Charlie", "delta"}) {
            // The search includes the quotes, so a name inside a longer text does not count; only
            // the first match gives the position.
            const auto at = text.find("\"" + std::string(name) + "\"");
            if (at != std::string::npos) {
                found.emplace_back(at, name);
            }
        }
        // Pairs compare by position first, which turns the fixed search order into the order of
        // the file.
        std::ranges::sort(found);
        std::vector<std::string> names;
        for (const auto& [at, name] : found) {
            names.push_back(name);
        }
        return names;
    }

    // Declared before model_, which takes it in its constructor and is destroyed before it.
    VaultListRepositoryAdapter adapter_{*repository_};
    VaultListViewModel model_{adapter_, local_, distributed_, executor_, clock_};
};

TEST_F(VaultListManualOrder, AHandOrderSurvivesAFullReloadAFreshRepositoryAndReachesTheSnapshot) {
    using Order = std::vector<std::string>;
    // The mixed case tells the orders apart: a plain byte sort would put Charlie before bravo.
    ASSERT_EQ(shown(), (Order{"Alpha", "bravo", "Charlie", "delta"}));

    // Charlie to the front gives Charlie, Alpha, bravo, delta; Alpha one step on then gives
    // Charlie, bravo, Alpha, delta. Each move is settled before the next, so the second starts
    // from the first one's result.
    model_.moveItem(uuid(3), BrowseSelectionMove::first);
    settle();
    model_.moveItem(uuid(1), BrowseSelectionMove::next);
    settle();
    const Order hand{"Charlie", "bravo", "Alpha", "delta"};
    ASSERT_EQ(shown(), hand);
    ASSERT_FALSE(model_.loadError().has_value()) << *model_.loadError();

    load();
    EXPECT_EQ(shown(), hand) << "a full reload reads the stored order back";

    const auto fresh = makeRepository();
    fresh->reload();
    Order names;
    for (const auto& record : fresh->passwords()) {
        names.push_back(record.name);
    }
    EXPECT_EQ(names, hand) << "another start of the app shows the same order";
    EXPECT_EQ(inSnapshot(), hand) << "the tool's snapshot lists the stored order";
}

} // namespace
} // namespace quorvel
