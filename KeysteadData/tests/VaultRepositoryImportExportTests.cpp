/*
 * Checks what the repository itself does around an import and export service: loading first,
 * decoding before importing, and reading files. RecordingService stands in for the service,
 * appends a text to calls for each request and returns fixed answers. withService_ is a repository
 * that has been given it, while the fixture's repository_ has none. The tests compare the log, so
 * both the order of requests and the absence of one are visible.
 */
#include "KeysteadData/Vault/VaultImportExportServing.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Paths.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace quorvel {
namespace {

using namespace testing_support;
using Data = std::span<const std::uint8_t>;

// Copies the bytes one by one into characters without decoding them, which suits the short ASCII
// documents used here.
std::string textOf(Data data) {
    return {data.begin(), data.end()};
}

// Records what reaches it; a document reading "bad" does not decode.
class RecordingService final : public VaultImportExportServing {
public:
    // Holds the requests in order of arrival; a test clears it between steps to compare each step
    // by itself.
    std::vector<std::string> calls;

    platform::SecretBytes exportItemsData(VaultItemType, VaultRepository&) override {
        return record("export");
    }
    platform::SecretBytes exportAllItemsData(VaultRepository&) override { return record("exportAll"); }
    platform::SecretBytes exportFolderData(std::string_view folder, std::optional<VaultItemType>,
                                           VaultRepository&) override {
        return record("exportFolder " + std::string(folder));
    }
    void exportItems(VaultItemType, const std::filesystem::path&, VaultRepository&) override {
        record("exportFile");
    }
    VaultImportPayloadKind detectPayloadKind(Data) override {
        record("detect");
        return VaultImportPayloadKind::all();
    }
    std::int64_t importAllItems(Data, VaultImportConflictPolicy, VaultRepository&) override {
        return count("all");
    }
    std::int64_t importData(Data, VaultImportConflictPolicy, VaultRepository&) override {
        return count("data");
    }
    // Logs a text of its own, so a request that lands in the wrong importData overload can be seen
    // in the log.
    std::int64_t importData(Data, VaultRepository&) override { return count("data, own policy"); }
    std::int64_t importItems(VaultItemType, Data data, VaultRepository&) override {
        return count("items " + textOf(data));
    }
    std::int64_t importItems(const std::filesystem::path&, VaultItemType, VaultImportConflictPolicy,
                             VaultRepository&) override {
        return count("itemsFromFile");
    }
    VaultImportPreview previewImport(Data, VaultRepository&) override { return preview("preview"); }
    VaultImportPreview previewImport(VaultItemType, Data, VaultRepository&) override {
        return preview("preview kind");
    }
    VaultImportPreview previewAllItems(Data, VaultRepository&) override { return preview("preview all"); }
    VaultImportPreview previewImport(const std::filesystem::path&, VaultItemType, VaultRepository&) override {
        return preview("preview file");
    }
    VaultExportItems decodeContainer(VaultItemType, Data data) override {
        // Logs before the check below, so a document that fails to decode still leaves its "decode
        // bad" entry.
        record("decode " + textOf(data));
        if (textOf(data) == "bad") {
            throw VaultImportExportError::invalidJSON();
        }
        // Returns an empty password list whatever kind was asked for. The count a caller sees
        // comes from importDecodedItems, not from the size of this list.
        return std::vector<PasswordItem>{};
    }
    std::int64_t importDecodedItems(const VaultExportItems&, VaultImportConflictPolicy policy,
                                    VaultRepository& repository) override {
        // Puts the policy and the repository's state at the moment of the call into the text, as
        // in "import overwrite after a load". This is how a test learns that loading came before
        // the import.
        return count(std::string("import ") +
                     (policy == VaultImportConflictPolicy::keepExisting ? "keep" : "overwrite") +
                     (repository.hasLoadedVaultState() ? " after a load" : " unloaded"));
    }

private:
    // Appends the entry and returns an empty buffer, so the export methods can return its result
    // directly.
    platform::SecretBytes record(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
    // Answers with fixed numbers that do not depend on the input.
    VaultImportPreview preview(std::string call) {
        record(std::move(call));
        return {3, 1};
    }
    // The fixed 3 lets a test see that the service's count is passed back to the repository's
    // caller.
    std::int64_t count(std::string call) {
        record(std::move(call));
        return 3;
    }
};

class VaultRepositoryImportExport : public VaultRepositoryFixture {
protected:
    RecordingService service_;
    // Gets the address of service_, so it must be declared after it: members are destroyed in
    // reverse order, and the repository goes before the service it points to.
    std::unique_ptr<VaultRepository> withService_ = makeRepository(nullptr, &service_);
};

TEST_F(VaultRepositoryImportExport, TheOneKindImportLoadsFirstAndStopsOnADocumentThatDoesNotDecode) {
    EXPECT_EQ(withService_->importItems(VaultItemType::password, bytes("good"),
                                        VaultImportConflictPolicy::overwriteExisting),
              3);
    // The test never reloads withService_ itself, so "after a load" shows that importItems did so
    // before handing over the items.
    EXPECT_EQ(service_.calls, (std::vector<std::string>{"decode good", "import overwrite after a load"}));

    service_.calls.clear();
    EXPECT_THROW(withService_->importItems(VaultItemType::apiKey, bytes("bad"),
                                           VaultImportConflictPolicy::keepExisting),
                 VaultImportExportError);
    // The decoding error reaches the caller, and no import entry follows it in the log.
    EXPECT_EQ(service_.calls, std::vector<std::string>{"decode bad"});
}

TEST_F(VaultRepositoryImportExport, AFileThatCannotBeReadIsNotPreviewed) {
    // A path that nothing here creates, so reading it fails.
    const auto missing = platform::paths::temporaryDirectory() / "missing.json";
    try {
        withService_->previewImport(missing, VaultItemType::secureNote);
        FAIL() << "expected a read failure";
    } catch (const VaultImportExportError& error) {
        EXPECT_EQ(error.kind(), VaultImportExportError::Kind::fileReadError);
        EXPECT_TRUE(error.description().starts_with("Failed to read file: ")) << error.description();
        // The cause of the read failure is kept inside the error as well as described in its text.
        EXPECT_TRUE(error.underlying());
    }
    // An empty log shows that the file is read before the service is asked for anything.
    EXPECT_TRUE(service_.calls.empty());

    // The fixture's own repository was built without a service, and asking it for an export throws
    // instead of returning an empty document.
    EXPECT_THROW(repository_->exportAllItemsData(), std::logic_error) << "no service given";
}

} // namespace
} // namespace quorvel
