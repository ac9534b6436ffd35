#include "QuorvelCLI/ImportScan.hpp"

#include "KeysteadCore/EnvFile/EnvFileParser.hpp"

#include "ImportTestFiles.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

namespace quorvel::cli::import_scan_test {

namespace fs = std::filesystem;
using Kind = VaultImportPayload::Kind;
using Category = VaultImportCategory;

using namespace import_test_files;
using namespace std::string_literals;

SSHPublicKeyDeriver realDeriver() {
    return [program = findSSHKeygen()](std::string_view key) { return deriveSSHPublicKey(program, key); };
}

ImportScan scan(const fs::path& path, bool recursive = false, bool allValues = false,
                VaultImportMode mode = VaultImportMode::scrape) {
    return scanForImport({.mode = mode, .path = path, .recursive = recursive, .allValues = allValues},
                         realDeriver());
}

platform::ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
    std::error_code error;
    const auto found = platform::findExecutable(program);
    EXPECT_TRUE(found) << program;
    const auto done =
        platform::runProcess({.executable = found.value_or(program), .arguments = std::move(arguments)},
                             {.timeout = std::chrono::seconds(60)}, error);
    EXPECT_TRUE(done) << program << ": " << error.message();
    return done.value_or(platform::ProcessResult{});
}

TEST(ImportScanTests, ReadsAssignmentsAsTheShellWouldAndOnlyThoseThatLookSecret) {
    struct Case {
        std::string line;
        bool allValues;
        // Name, value and category of what is proposed; nothing when the
        // line is passed over.
        std::optional<std::tuple<std::string, std::string, Category>> expected;
    };
    const Case cases[] = {
        {"API_KEY=sk_live_1", false, std::tuple{"API_KEY", "sk_live_1", Category::apiKey}},
        {"DB_PASSWORD='a b#c $x' # the login", false,
         std::tuple{"DB_PASSWORD", "a b#c $x", Category::password}},
        {"  \tSECRET_KEY=abc   # trailing", false, std::tuple{"SECRET_KEY", "abc", Category::apiKey}},
        {"API_TOKEN=x # comment", false, std::tuple{"API_TOKEN", "x", Category::apiKey}},
        {"API_TOKEN=x\t# comment", false, std::tuple{"API_TOKEN", "x", Category::apiKey}},
        {"API_TOKEN=\"x y\" # comment", false, std::tuple{"API_TOKEN", "x y", Category::apiKey}},
        {"API_TOKEN='x'# comment", false, std::tuple{"API_TOKEN", "x", Category::apiKey}},
        {"export API_TOKEN=x#not-a-comment", false,
         std::tuple{"API_TOKEN", "x#not-a-comment", Category::apiKey}},
        {"CRLF_TOKEN=v1\r", false, std::tuple{"CRLF_TOKEN", "v1", Category::apiKey}},
        {"mysql_passwd=lower", false, std::tuple{"mysql_passwd", "lower", Category::password}},
        {"SENTRY_DSN=https://k@sentry.example/1", false,
         std::tuple{"SENTRY_DSN", "https://k@sentry.example/1", Category::apiKey}},
        {"HOST_NAME=example.com", true, std::tuple{"HOST_NAME", "example.com", Category::apiKey}},
        // Env files are not shell text: blanks around "=" and inside a
        // value, and a backslash, are read as the env-file rules say.
        {"API_KEY = spaced", false, std::tuple{"API_KEY", "spaced", Category::apiKey}},
        {"STRIPE_KEY=abc def", false, std::tuple{"STRIPE_KEY", "abc def", Category::apiKey}},
        {"STRIPE_KEY=a\\b;c", false, std::tuple{"STRIPE_KEY", "a\\b;c", Category::apiKey}},
        {"HOST_NAME=example.com", false, std::nullopt},
        {"# API_KEY=commented", false, std::nullopt},
        {"EMPTY_TOKEN=", false, std::nullopt},
        {"EMPTY_TOKEN=\"\"", true, std::nullopt},
        {"REF_KEY=quorvel://api-key/0F8C2A51-6A33-4B8E-9F61-1A2B3C4D5E6F", true, std::nullopt},
        {"AUTH_HEADER=$OTHER", false, std::nullopt},
        {"AUTH_HEADER=\"Bearer ${TOKEN}\"", false, std::nullopt},
        {"AUTH_HEADER=`cat token`", false, std::nullopt},
        {"MULTI_KEY=\"opened but not closed", false, std::nullopt},
        // The value ends at the first inner quote, and more follows it.
        {"export GITHUB_TOKEN=\"ghp \\\"quoted\\\" end\"", false, std::nullopt},
        {"API_KEY=\"v\" more", false, std::nullopt},
        {"NUL_TOKEN=ab\0cd"s, false, std::nullopt},
        {"NUL_TOKEN='ab\0cd'"s, false, std::nullopt},
        {"PWD=/home/someone", false, std::nullopt},
        {"1API_KEY=digit-first", true, std::nullopt},
        {"API KEY=spaced-name", true, std::nullopt},
        {"exported_KEY", true, std::nullopt},
    };
    const auto folder = freshFolder("import-lines");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto file = folder / "case.env";
        writeText(file, "# header\n\n" + c.line + "\n");
        const auto found = scan(file, false, c.allValues);
        ASSERT_FALSE(found.failure) << *found.failure;
        if (!c.expected) {
            EXPECT_TRUE(found.items.empty()) << found.items.front().name;
            continue;
        }
        ASSERT_EQ(found.items.size(), 1u);
        const auto& item = found.items.front();
        EXPECT_EQ(item.name, std::get<0>(*c.expected));
        EXPECT_EQ(item.value.view(), std::get<1>(*c.expected));
        EXPECT_EQ(item.category, std::get<2>(*c.expected));
        EXPECT_EQ(item.kind, "Environment variable");
        ASSERT_TRUE(item.valueRange);
        // Replacing the range leaves an assignment of the reference to the
        // same name, and the rest of the line as it was.
        const auto rewritten = withReplacements(readText(file), {{*item.valueRange, "REF"}});
        const auto reread = EnvFileParser::parse(rewritten.view());
        ASSERT_EQ(reread.size(), 1u) << rewritten.view();
        EXPECT_EQ(reread.front().name, std::get<0>(*c.expected));
        EXPECT_EQ(reread.front().value, "REF") << rewritten.view();
        EXPECT_EQ(rewritten.view().find(std::get<1>(*c.expected)), std::string_view::npos)
            << rewritten.view();
    }
}

TEST(ImportScanTests, ShellFilesGiveOnlyTheAssignmentsTheShellMakesOfTheSameText) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"export NPM_TOKEN=six", "six"},        {"NPM_TOKEN='a b' # c", "a b"},
        {"NPM_TOKEN=\"a b\"", "a b"},           {"NPM_TOKEN=x # comment", "x"},
        {"NPM_TOKEN=abc def", std::nullopt},    {"NPM_TOKEN = x", std::nullopt},
        {"NPM_TOKEN= x", std::nullopt},         {"NPM_TOKEN=\"a\\\"b\"", std::nullopt},
        {"NPM_TOKEN=\"a\\\\b\"", std::nullopt}, {"NPM_TOKEN=a;rm", std::nullopt},
        {"NPM_TOKEN=a\\b", std::nullopt},       {"NPM_TOKEN=ab\0cd"s, std::nullopt},
    };
    const auto folder = freshFolder("import-shell-lines");
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        const auto file = folder / "deploy.sh";
        writeText(file, "#!/bin/sh\n" + line + "\n");
        const auto found = scan(file);
        ASSERT_FALSE(found.failure) << *found.failure;
        if (!expected) {
            EXPECT_TRUE(found.items.empty()) << found.items.front().value.view();
            continue;
        }
        ASSERT_EQ(found.items.size(), 1u);
        EXPECT_EQ(found.items.front().name, "NPM_TOKEN");
        EXPECT_EQ(found.items.front().value.view(), *expected);
    }
}

TEST(ImportScanTests, AFolderIsReadByFileNameWithoutFollowingLinksOrEnteringToolFolders) {
    const auto folder = freshFolder("import-folder");
    writeText(folder / ".env", "API_KEY=one\nDB_PASSWORD=two\nPLAIN=three\n");
    writeText(folder / ".env.local", "LOCAL_TOKEN=four\n");
    writeText(folder / "prod.env", "PROD_SECRET=five\n");
    writeText(folder / ".bashrc", "alias ll='ls -l'\nexport NPM_TOKEN=six\nGH_AUTH=seven\n");
    writeText(folder / "deploy.sh", "#!/bin/sh\nexport DEPLOY_KEY='eight'\n");
    writeText(folder / "notes.txt", "API_KEY=not-read\n");
    writeText(folder / "config.json",
              R"({"db":{"password":"nine","host":"db.example"},"list":[{"apiToken":"ten"}],"count":3,)"
              R"("authKey":""})");
    writeText(folder / "broken.json", "{\"api_key\": ");
    writeText(folder / "tls.pem", "-----BEGIN CERTIFICATE-----\nMIIBcert\n-----END CERTIFICATE-----\n"
                                  "-----BEGIN PRIVATE KEY-----\nMIIEkey\n-----END PRIVATE KEY-----\n");
    writeText(folder / "alone.key",
              "-----BEGIN RSA PRIVATE KEY-----\nMIIEalone\n-----END RSA PRIVATE KEY-----\n");
    writeText(folder / ".git" / "hooks.env", "GIT_TOKEN=never\n");
    writeText(folder / "node_modules" / "pkg" / ".env", "MODULE_TOKEN=never\n");
    writeText(folder / "sub" / ".env", "SUB_TOKEN=eleven\n");
    writeText(folder / "big.env", "BIG_TOKEN=" + std::string(std::size_t{1} << 20, 'x') + "\n");
    fs::create_directory_symlink("..", folder / "sub" / "loop");
    fs::create_directory_symlink(folder / "sub", folder / "linked");
    fs::create_symlink(folder / ".env", folder / "link.env");

    using Row = std::tuple<std::string, std::string, std::string, Kind, std::string>;
    const auto rows = [&](const ImportScan& found) {
        std::set<Row> out;
        for (const auto& item : found.items) {
            out.emplace(fs::path(item.source).lexically_relative(folder).string(), item.name, item.kind,
                        item.vaultKind, std::string(item.value.view()));
        }
        return out;
    };
    const std::set<Row> flat{
        {".env", "API_KEY", "Environment variable", Kind::apiKey, "one"},
        {".env", "DB_PASSWORD", "Environment variable", Kind::password, "two"},
        {".env.local", "LOCAL_TOKEN", "Environment variable", Kind::apiKey, "four"},
        {"prod.env", "PROD_SECRET", "Environment variable", Kind::apiKey, "five"},
        {".bashrc", "NPM_TOKEN", "Shell export", Kind::apiKey, "six"},
        {".bashrc", "GH_AUTH", "Shell variable", Kind::apiKey, "seven"},
        {"deploy.sh", "DEPLOY_KEY", "Shell export", Kind::apiKey, "eight"},
        {"config.json", "password", "JSON value", Kind::password, "nine"},
        {"config.json", "apiToken", "JSON value", Kind::apiKey, "ten"},
        {"tls.pem", "tls.pem", "Certificate and private key", Kind::certificate,
         "-----BEGIN CERTIFICATE-----\nMIIBcert\n-----END CERTIFICATE-----\n"},
    };
    const auto top = scan(folder);
    EXPECT_EQ(rows(top), flat);
    EXPECT_EQ(top.message(VaultImportMode::scrape),
              "Found 10 items in 7 files. Skipped alone.key: a private key without its certificate is not "
              "imported from files. Skipped broken.json: it is not valid JSON. Skipped 1 file over 1 MiB.");
    const auto certificate = std::ranges::find(top.items, Kind::certificate, &ImportCandidate::vaultKind);
    ASSERT_NE(certificate, top.items.end());
    ASSERT_TRUE(certificate->privateKey);
    EXPECT_EQ(certificate->privateKey->view(),
              "-----BEGIN PRIVATE KEY-----\nMIIEkey\n-----END PRIVATE KEY-----\n");
    EXPECT_FALSE(certificate->category);
    // Only the assignments of environment and shell files are replaced.
    for (const auto& item : top.items) {
        const bool assignment = item.kind != "JSON value" && item.vaultKind != Kind::certificate;
        EXPECT_EQ(item.valueRange.has_value(), assignment) << item.name;
    }

    auto deep = flat;
    deep.insert({"sub/.env", "SUB_TOKEN", "Environment variable", Kind::apiKey, "eleven"});
    EXPECT_EQ(rows(scan(folder, true)), deep);

    // Past the cap the rest is left, and the preview says so.
    const auto capped = scanForImport({.path = folder, .recursive = true, .maximumFiles = 2}, realDeriver());
    EXPECT_NE(capped.message(VaultImportMode::scrape).find("Stopped after 2 files"), std::string::npos);
    EXPECT_LE(capped.contents.size(), 2u);
}

TEST(ImportScanTests, ASourceThatIsNotThereOrNoFileFailsTheScan) {
    const auto folder = freshFolder("import-missing");
    ASSERT_EQ(::mkfifo((folder / "pipe.env").c_str(), 0600), 0);
    EXPECT_EQ(scan(folder / "absent").failure,
              "The import source " + (folder / "absent").string() + " does not exist.");
    EXPECT_EQ(scan(folder / "pipe.env").failure,
              "The import source " + (folder / "pipe.env").string() + " is neither a file nor a folder.");
    // A FIFO inside a folder is passed over without blocking.
    EXPECT_TRUE(scan(folder).items.empty());
}

TEST(ImportScanTests, SSHKeysOfEveryFormOpenSSHWritesAreAdoptedWithTheirFingerprints) {
    if (!findSSHKeygen()) {
        GTEST_SKIP() << "ssh-keygen is not installed";
    }
    const auto folder = freshFolder("import-ssh");
    struct Key {
        std::string name;
        std::vector<std::string> options;
        std::string passphrase;
        bool keepPublicHalf;
        // The kind text when adopted; empty when skipped.
        std::string kind;
        std::string note;
        // The comment it is adopted with: each key is made with its name as
        // its comment; PEM and PKCS#8 keys hold none of their own.
        std::string comment{};
    };
    const Key keys[] = {
        // Its .pub file's comment was changed after the key was made.
        {"id_ed25519", {"-t", "ed25519"}, "", true, "SSH private key", "", "alice@laptop"},
        {"id_rsa_pem", {"-t", "rsa", "-b", "3072", "-m", "PEM"}, "", false, "SSH private key", ""},
        {"id_rsa_pkcs8", {"-t", "rsa", "-b", "2048", "-m", "PKCS8"}, "", false, "SSH private key", ""},
        {"id_rsa_pkcs8_pub",
         {"-t", "rsa", "-b", "2048", "-m", "PKCS8"},
         "",
         true,
         "SSH private key",
         "",
         "id_rsa_pkcs8_pub"},
        {"id_rsa_own", {"-t", "rsa", "-b", "2048"}, "", false, "SSH private key", "", "id_rsa_own"},
        // Its .pub file holds another key: the key's own comment counts.
        {"id_mismatched", {"-t", "ed25519"}, "", true, "SSH private key", "", "id_mismatched"},
        {"id_rsa_locked",
         {"-t", "rsa", "-b", "2048"},
         "walk words",
         true,
         "SSH private key (encrypted)",
         "",
         "id_rsa_locked"},
        {"id_locked_alone",
         {"-t", "ed25519"},
         "walk words",
         false,
         "",
         "Skipped id_locked_alone: it is encrypted and has no readable id_locked_alone.pub beside it."},
        {"id_ecdsa",
         {"-t", "ecdsa"},
         "",
         true,
         "",
         "Skipped id_ecdsa: Quorvel keeps ed25519 and RSA keys only."},
    };
    std::map<std::string, std::string> fingerprints;
    for (const auto& key : keys) {
        auto arguments = key.options;
        arguments.insert(arguments.end(),
                         {"-q", "-N", key.passphrase, "-C", key.name, "-f", (folder / key.name).string()});
        ASSERT_TRUE(run("ssh-keygen", arguments).termination.succeeded()) << key.name;
        const auto listed = run("ssh-keygen", {"-lf", (folder / (key.name + ".pub")).string()});
        std::istringstream words(listed.standardOutput);
        std::string bits;
        words >> bits >> fingerprints[key.name];
        if (!key.keepPublicHalf) {
            fs::remove(folder / (key.name + ".pub"));
        }
    }
    {
        const auto line = readText(folder / "id_ed25519.pub");
        writeText(folder / "id_ed25519.pub", line.substr(0, line.rfind(' ')) + " alice@laptop\r\n");
        writeText(folder / "id_mismatched.pub", readText(folder / "id_rsa_locked.pub"));
    }
    writeText(folder / "known_hosts", "example.com ssh-ed25519 AAAA\n");
    writeText(folder / "config", "Host *\n");

    const auto found = scan(folder, false, false, VaultImportMode::ssh);
    ASSERT_FALSE(found.failure);
    std::string notes;
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        const auto item = std::ranges::find(found.items, key.name, &ImportCandidate::name);
        if (key.kind.empty()) {
            EXPECT_EQ(item, found.items.end());
            notes += " " + key.note;
            continue;
        }
        ASSERT_NE(item, found.items.end());
        EXPECT_EQ(item->kind, key.kind);
        EXPECT_EQ(item->vaultKind, Kind::ssh);
        EXPECT_FALSE(item->category);
        EXPECT_EQ(item->fingerprint, fingerprints[key.name]);
        EXPECT_EQ(sshPublicKeyFingerprint(item->value.view()), fingerprints[key.name]);
        ASSERT_TRUE(item->privateKey);
        EXPECT_EQ(item->privateKey->view(), readText(folder / key.name));
        EXPECT_EQ(item->comment, key.comment);
    }
    EXPECT_EQ(found.items.size(), 7u);
    // In the scan's name order.
    std::string expected = "Found 7 SSH keys.";
    for (const std::string name : {"id_ecdsa", "id_locked_alone"}) {
        expected += " " + std::ranges::find(keys, name, &Key::name)->note;
    }
    EXPECT_EQ(found.message(VaultImportMode::ssh), expected);

    // One key chosen as a file is adopted alone; a file that is no key says so.
    const auto one = scan(folder / "id_ed25519", false, false, VaultImportMode::ssh);
    ASSERT_EQ(one.items.size(), 1u);
    EXPECT_EQ(scan(folder / "config", false, false, VaultImportMode::ssh).message(VaultImportMode::ssh),
              "No SSH private keys were found. Skipped config: it is not a private key.");
}

TEST(ImportScanTests, ARewriteKeepsModeAndOwnerAndLeavesAFileThatChanged) {
    const auto folder = freshFolder("import-rewrite");
    const auto file = folder / ".env";
    writeText(file, "A=1\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    EXPECT_EQ(rewriteImportedFile(file, "A=1\n", "A=2\n"), std::nullopt);
    EXPECT_EQ(readText(file), "A=2\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";

    EXPECT_EQ(rewriteImportedFile(file, "A=1\n", "A=3\n"), "it changed after it was read");
    EXPECT_EQ(readText(file), "A=2\n");
    fs::create_symlink(file, folder / "link.env");
    EXPECT_TRUE(rewriteImportedFile(folder / "link.env", "A=2\n", "A=3\n"));
    EXPECT_EQ(readText(file), "A=2\n");
    // Nothing is left beside the file.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

} // namespace quorvel::cli::import_scan_test
