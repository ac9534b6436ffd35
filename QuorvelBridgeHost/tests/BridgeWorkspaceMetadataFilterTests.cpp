/*
 * Checks which vault entries a workspace metadata request may see and how bad requests are
 * refused. The fixture builds one payload of passwords, keys, notes and an account, and each test
 * passes it through the filter with a request made by a shared helper. The request's mode and
 * command decide whether the filter lists the workspace's folder tree or looks up the given
 * references. Refusals arrive as exceptions, which another helper turns into text so that tables
 * of cases can compare messages.
 */
#include "TestSupport/Vault/StubVaultRepository.hpp"

#include "QuorvelBridgeHost/List/BridgeListPayloadFactory.hpp"
#include "QuorvelBridgeHost/List/BridgeWorkspaceMetadataFilter.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include "Platform/Text/Text.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing_support;
using Filter = BridgeWorkspaceMetadataFilter::Failure;
using Mode = WorkspaceMetadataMode;
using Type = WorkspaceMetadataItemType;

// Works for each listed kind of item: the title is used where the type has one, otherwise the
// name. The choice is made at compile time, so the branch that does not fit the type is never
// instantiated. Order is kept, so comparisons also check the order of the filter's result.
template <class Item>
std::vector<std::string> namesOf(const std::vector<Item>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) {
        if constexpr (requires { item.title; }) {
            names.push_back(item.title);
        } else {
            names.push_back(item.name);
        }
    }
    return names;
}

class BridgeWorkspaceMetadataFilterTests : public ::testing::Test {
protected:
    // The entries sit around the edges of the folder Work/Projects: one directly in it, one below
    // it, one in a folder that merely starts with the same text, one with its flag set to false,
    // and two without a folder. The key's folder has extra spaces and a doubled slash. The two
    // identifiers used here are ready because member initializers run before the constructor's
    // body.
    BridgeWorkspaceMetadataFilterTests() {
        StubVaultRepository repository;
        repository.passwordList = {listPassword({"db", "Work/Projects"}, projectPassword),
                                   listPassword({"deep", "Work/Projects/app"}),
                                   listPassword({"old", "Work/ProjectsOld"}),
                                   listPassword({"off", "Work/Projects", false}),
                                   listPassword({"top", std::nullopt}),
                                   listPassword({"spaced ", std::nullopt}, spacedPassword)};
        repository.apiKeyList = {listAPIKey({"token", " Work//Projects "})};
        repository.noteList = {listNote({"readme", "Work/Projects"})};
        payload = BridgeListPayloadFactory::makeVaultMetadataPayload(repository);
        // The account is put in after the factory has run, so that the tests can show the filter
        // removing it.
        payload.accounts = {
            BridgeAccount{platform::Uuid::random(), "GitHub", "me", {}, false, true, false, {}, {}}};
    }

    // The defaults make the requested folder and the context's folder agree, so a case fails only
    // for the part it changes. Passing no context folder still sends a workspace context, just one
    // without a folder.
    BridgeRequest request(Mode mode, std::optional<std::string> command,
                          std::vector<WorkspaceMetadataReference> references = {},
                          std::string folder = "Work/Projects",
                          std::optional<std::string> contextFolder = "Work/Projects") const {
        BridgeRequest base;
        base.context.requestedCommand = std::move(command);
        base.context.workspaceContext = WorkspaceRuntimeContext("app", "app", contextFolder);
        return BridgeRequestContract<BridgeRequestType::workspaceMetadata>::withBody(
            std::move(base), {std::move(folder), mode, std::move(references)});
    }

    // Only the filter's own failure type is caught; another exception would escape and fail the
    // test instead of being taken for a refusal.
    static std::string failureOf(const BridgeListPayload& payload, const BridgeRequest& request) {
        try {
            BridgeWorkspaceMetadataFilter::filter(payload, request);
        } catch (const Filter& failure) {
            return failure.description();
        }
        return "passed";
    }

    const platform::Uuid projectPassword = platform::Uuid::random();
    const platform::Uuid spacedPassword = platform::Uuid::random();
    BridgeListPayload payload;
};

TEST_F(BridgeWorkspaceMetadataFilterTests, RefusalsInTheirOrder) {
    const std::string scope(BridgeWorkspaceMetadataFilter::scopeMismatchMessage);
    auto noBody = request(Mode::status, "workspace status");
    noBody.body.reset();
    // Copied after the body was cleared, then given a body of its own. An empty array is readable
    // JSON but not a usable request, and it gets the payload message where an absent body gets the
    // general one.
    auto notJSON = noBody;
    notJSON.body = platform::SecretBytes(std::string("[]"));
    auto otherType = request(Mode::status, "workspace status");
    otherType.type = BridgeRequestType::list;
    auto noContext = request(Mode::status, "workspace status");
    noContext.context.workspaceContext.reset();
    const std::vector<WorkspaceMetadataReference> one{{Type::password, "db", "Work/Projects"}};

    // Each row breaks one thing in an otherwise acceptable request. A folder of only slashes and
    // spaces counts as missing, whereas work/projects is a real folder that differs from the
    // context's by case and so gets the scope message. The sync preview is refused both for
    // carrying a reference and for coming with another command.
    const std::vector<std::pair<BridgeRequest, std::string>> cases = {
        {otherType, "Invalid workspace metadata request."},
        {noBody, "Invalid workspace metadata request."},
        {notJSON, "Invalid workspace metadata request payload."},
        {request(Mode::status, "workspace status", {}, " / // "), "Workspace metadata folder is missing."},
        {noContext, scope},
        {request(Mode::status, "workspace status", {}, "Work/Projects", std::nullopt), scope},
        {request(Mode::status, "workspace status", {}, "work/projects"), scope},
        {request(Mode::status, "workspace run"),
         "Workspace metadata status requires a supported workspace command."},
        {request(Mode::status, std::nullopt),
         "Workspace metadata status requires a supported workspace command."},
        {request(Mode::syncPreview, "workspace sync preview", one),
         "Workspace metadata sync preview request is invalid."},
        {request(Mode::syncPreview, "workspace status"),
         "Workspace metadata sync preview request is invalid."},
        {request(Mode::validate, "workspace status"),
         "Workspace metadata validation requires a supported workspace command."},
    };
    for (const auto& [req, message] : cases) {
        EXPECT_EQ(failureOf(payload, req), message);
    }
    // The same folder written another way names the same workspace.
    EXPECT_EQ(failureOf(payload, request(Mode::status, "workspace status", {}, "/Work//Projects /")),
              "passed");
}

TEST_F(BridgeWorkspaceMetadataFilterTests, FolderListingsTakeTheWorkspaceTreeOnly) {
    // The first request carries a reference to an entry outside the tree. It adds nothing to the
    // result, so under this command the status mode lists the folder and ignores references.
    for (const auto& req : {request(Mode::status, "workspace env list", {{Type::password, "top", "/"}}),
                            request(Mode::syncPreview, "workspace sync preview")}) {
        const auto result = BridgeWorkspaceMetadataFilter::filter(payload, req);
        // The folder ProjectsOld is left out although its name begins with the same text, so
        // matching goes by whole path parts. The entry flagged false is left out too, despite its
        // matching folder.
        EXPECT_EQ(namesOf(result.passwords), (std::vector<std::string>{"db", "deep"}));
        // The key's folder, written with spaces and a doubled slash, is normalized before it is
        // compared.
        EXPECT_EQ(namesOf(result.apiKeys), (std::vector<std::string>{"token"}));
        EXPECT_TRUE(result.accounts.empty());
        EXPECT_TRUE(result.notes.empty());
    }
}

TEST_F(BridgeWorkspaceMetadataFilterTests, ReferencesFindItemsByNameAndFolderOrByIdentifier) {
    // The filter is given one identifier in upper case and another in lower case, which shows that
    // the case of the letters does not matter.
    const auto lowerID = [](const platform::Uuid& id) {
        return platform::text::lowercased(id.uppercaseString());
    };
    const std::string spacedID = spacedPassword.uppercaseString();
    struct Case {
        WorkspaceMetadataReference reference;
        std::vector<std::string> passwords;
    };
    // Reference names are trimmed but stored names are not: " db " finds db, while "spaced "
    // becomes "spaced" and misses the entry that keeps its trailing space, so that one is
    // reachable only by identifier. A single slash stands for entries without a folder. With an
    // identifier, an absent folder or a slash does not restrict the search, but a named folder
    // must match.
    const std::vector<Case> cases = {
        {{Type::password, " db ", "Work//Projects"}, {"db"}},
        {{Type::password, "db", "Work"}, {}},
        {{Type::apiKey, "db", "Work/Projects"}, {}},
        {{Type::password, "top", "/"}, {"top"}},
        {{Type::password, "spaced ", "/"}, {}},
        {{Type::password, spacedID, std::nullopt}, {"spaced "}},
        {{Type::password, lowerID(projectPassword), std::nullopt}, {"db"}},
        {{Type::password, lowerID(projectPassword), "/"}, {"db"}},
        {{Type::password, lowerID(projectPassword), "Work/Projects"}, {"db"}},
        {{Type::password, lowerID(projectPassword), "Elsewhere"}, {}},
        {{Type::password, "off", "Work/Projects"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference.itemName);
        const auto result = BridgeWorkspaceMetadataFilter::filter(
            payload, request(Mode::status, "workspace status", {c.reference}));
        EXPECT_EQ(namesOf(result.passwords), c.passwords);
        EXPECT_TRUE(result.accounts.empty());
    }
    // Validation uses the references even under the listing command.
    const auto notes = BridgeWorkspaceMetadataFilter::filter(
        payload, request(Mode::validate, "workspace env list", {{Type::note, "readme", "Work/Projects"}}));
    EXPECT_EQ(namesOf(notes.notes), (std::vector<std::string>{"readme"}));
    // A reference brings in only its own kind of item, even though passwords exist in the same
    // folder.
    EXPECT_TRUE(notes.passwords.empty());
}

TEST_F(BridgeWorkspaceMetadataFilterTests, ReferenceLimits) {
    const std::string outside = "Workspace metadata reference is outside the workspace scope.";
    // One character too many, a blank name, a name without a folder, and a folder with nothing but
    // slashes and spaces. An absent folder is refused here because db is a plain name; the same
    // absence is accepted beside an identifier.
    for (const auto& bad :
         std::vector<WorkspaceMetadataReference>{{Type::password, std::string(513, 'n'), "Work"},
                                                 {Type::password, " \n ", "Work"},
                                                 {Type::password, "db", std::nullopt},
                                                 {Type::password, "db", " // "}}) {
        EXPECT_EQ(failureOf(payload, request(Mode::validate, "workspace run", {bad})), outside);
    }
    // Exactly 512 characters is still allowed. No entry has this name, so the pass also shows that
    // a reference which finds nothing is not a failure.
    EXPECT_EQ(failureOf(payload, request(Mode::validate, "workspace run",
                                         {{Type::password, std::string(512, 'n'), "Work"}})),
              "passed");

    // The limit counts references, not distinct ones: 512 copies of the same reference pass, and
    // one more copy is refused.
    std::vector<WorkspaceMetadataReference> many(512, {Type::password, "db", "Work/Projects"});
    EXPECT_EQ(failureOf(payload, request(Mode::status, "workspace status", many)), "passed");
    many.push_back(many.back());
    EXPECT_EQ(failureOf(payload, request(Mode::status, "workspace status", many)),
              "Workspace metadata status request has too many references.");
    // The same 513 references are refused in validation mode as well, with a message that names
    // that mode.
    EXPECT_EQ(failureOf(payload, request(Mode::validate, "workspace env use", many)),
              "Workspace metadata validation request has too many references.");
}

} // namespace
} // namespace quorvel
