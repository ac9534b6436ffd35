#include "KeysteadBridge/Backups/RestorePreviewText.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::restore_preview_text_tests {
namespace {

namespace fs = std::filesystem;
using namespace RestorePreviewText;
const std::string kMarker(concealmentMarker);
const std::string kHeader =
    "--- current /w/.env\n+++ backup Quorvel Backups/b\n@@ restore preview (secret values redacted) @@";

std::string preview(std::string_view current, std::string_view backup) {
    return restorePreviewDiff("/w/.env", "Quorvel Backups/b", current, backup).value();
}

std::vector<std::string> bodyLines(const std::string& diff) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= diff.size()) {
        const auto end = diff.find('\n', start);
        lines.push_back(diff.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {lines.begin() + 3, lines.end()};
}

TEST(RestorePreviewText, ShowsOnlyWhatTheRestoreChangesWithValuesConcealed) {
    EXPECT_EQ(preview("A=1\nB=2\n", "A=1\nB=2\n"), kHeader + "\n" + std::string(noChangesLine));
    EXPECT_EQ(preview("A=1\nB=2\n", "A=1\nB=3\n"), kHeader + "\n-B=" + kMarker + "\n+B=" + kMarker);
    EXPECT_EQ(preview("", "A=1\n\n# x=y\n"), kHeader + "\n+A=" + kMarker + "\n+\n+# x=y");
    // A CR LF ending leaves one more, empty, line than LF alone.
    EXPECT_EQ(preview("A=1\n", "A=1\r\n"), kHeader + "\n+");
    EXPECT_EQ(splitLines("a\n\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(splitLines("a\r\nb\u2028c\x0b"), (std::vector<std::string>{"a", "", "b", "c"}));
    EXPECT_TRUE(splitLines("").empty());
    // Canonically equivalent lines are the same line.
    EXPECT_EQ(preview("N=caf\u00e9\n", "N=cafe\u0301\n"), kHeader + "\n" + std::string(noChangesLine));
}

TEST(RestorePreviewText, RedactsEachKindOfLineByItsRule) {
    const struct {
        std::string line;
        std::string shown;
    } cases[] = {
        {"TOKEN=", "TOKEN=" + kMarker},
        {"  export API_KEY = \"quorvel://Work/API_KEY\"", "  export API_KEY = \"quorvel://Work/API_KEY\""},
        {"API_KEY=\"quorvel://Work/API_KEY\" extra", "API_KEY=" + kMarker},
        {"API_KEY='QUORVEL://Work/API_KEY'", "API_KEY=" + kMarker},
        {"export\u00e9t\u00e9_2=x", "export\u00e9t\u00e9_2=" + kMarker},
        {"# a comment with = in it", "# a comment with = in it"},
        {"see quorvel://Work/KEY for details", "see quorvel://Work/KEY for details"},
        {"-----BEGIN RSA PRIVATE KEY-----", kMarker},
        {"Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0+/Aa0", kMarker},
        {"a long line of words and 12345 digits that holds spaces",
         "a long line of words and 12345 digits that holds spaces"},
        {"shortrun+/=", "shortrun+/="},
        {"1KEY=value", "1KEY=value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactPreviewLine(c.line), c.shown) << c.line;
    }
    // A key's last line: a letter run, then "=" padding, would read as an
    // assignment of that key.
    EXPECT_EQ(redactPreviewLine("MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj=="),
              kMarker);
    EXPECT_TRUE(isVaultReferenceValue(" \"quorvel://a/b\" "));
    EXPECT_FALSE(isVaultReferenceValue("\"quorvel://a/b"));
    EXPECT_FALSE(isVaultReferenceValue("quorvel://a b"));
    EXPECT_EQ(concealSecretValue("   "), "   ");
}

// Every line of a real private key, of either form, is the marker alone,
// the short last Base64 line with its "=" included.
TEST(RestorePreviewText, NoLineOfAPrivateKeyIsShown) {
    const auto folder =
        platform::paths::temporaryDirectory() / ("keys-" + platform::Uuid::random().uppercaseString());
    fs::create_directories(folder);
    std::vector<std::string> keys;
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"ssh-keygen",
              {"-q", "-t", "ed25519", "-N", "", "-C", "me@host", "-f", (folder / "ed").string()}},
             {"ssh-keygen", {"-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", (folder / "rsa").string()}},
             {"openssl",
              {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
               (folder / "ec.pem").string()}}}) {
        const auto program = platform::findExecutable(tool);
        if (!program) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        }
        std::error_code error;
        const auto run = platform::runProcess({.executable = *program, .arguments = arguments}, {}, error);
        ASSERT_TRUE(run && run->termination.succeeded())
            << tool << ": " << (run ? run->standardError : error.message());
    }
    for (const auto* name : {"ed", "rsa", "ec.pem"}) {
        std::ifstream in(folder / name);
        keys.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // And one whose last line is as short as a line can be.
    keys.push_back("-----BEGIN OPENSSH PRIVATE "
                   "KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\nAb==\n-"
                   "----END OPENSSH PRIVATE KEY-----\n");
    for (const auto& key : keys) {
        const auto lines = splitLines(key);
        const auto body = bodyLines(preview("A=1\n", "A=1\n" + key));
        ASSERT_EQ(body.size(), lines.size()) << key;
        for (const auto& shown : body) {
            EXPECT_EQ(shown, "+" + kMarker) << key;
        }
    }
    fs::remove_all(folder);
}

TEST(RestorePreviewText, SetsTheSharedStartAndEndAsideAndRefusesAnOversizedTable) {
    std::string head;
    std::string tail;
    for (int n = 0; n < 20000; ++n) {
        head += "HEAD_" + std::to_string(n) + "=v\n";
        tail += "TAIL_" + std::to_string(n) + "=v\n";
    }
    // Forty thousand lines each, one changed: the table holds the one.
    EXPECT_EQ(bodyLines(preview(head + "X=1\n" + tail, head + "X=2\n" + tail)),
              (std::vector<std::string>{"-X=" + kMarker, "+X=" + kMarker}));
    // The removal comes first where two ways are as long.
    const auto diff = diffLines({"a", "b", "c"}, {"a", "x", "c"}).value();
    EXPECT_EQ(diff[1].operation, Operation::removed);
    EXPECT_EQ(diff[2].operation, Operation::added);
    // Two texts that differ in every line of many: refused, not allocated.
    std::string other;
    for (int n = 0; n < 5000; ++n) {
        other += "OTHER_" + std::to_string(n) + "=v\n";
    }
    EXPECT_FALSE(restorePreviewDiff("a", "b", head, other));
}

} // namespace
} // namespace quorvel::restore_preview_text_tests
