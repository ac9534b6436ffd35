/*
 * Checks certificate decoding from two sides: against what the openssl command-line tool prints
 * for certificates it has just made, and against DER assembled byte by byte. The first group runs
 * a script once per suite in a temporary folder, and its tests only read from that folder, so they
 * do not depend on each other's order. The second group nests small builder functions into a whole
 * certificate and hands the bytes to parse directly, without the PEM text that decode takes. The
 * run needs openssl and sh to be found by the shell.
 */
#include "KeysteadUI/VaultDetail/Models/CertificateDecoder.hpp"

#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The span borrows the characters and copies nothing, so the text has to live through the call it
// is passed to. A temporary string given to decodeText does, since temporaries last until the end
// of the full expression.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<DecodedCertificate> decodeText(std::string_view text) {
    return DecodedCertificate::decode(bytesOf(text));
}

// Collects standard output only. The exit status is dropped, so a command that fails shows up as
// an empty or short result and then as a mismatch in the comparison.
std::string output(const std::string& command) {
    std::string result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    // Appends exactly the count read, so a short read adds no stale buffer bytes and a zero byte
    // is kept. A count of zero, at end of output or on an error, ends the loop.
    while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        result.append(buffer.data(), read);
    }
    ::pclose(pipe);
    return result;
}

// A file that cannot be opened gives an empty string and no error. Binary mode keeps line ends as
// they are.
std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Certificates made by OpenSSL's own tool in a folder of the test's, read
// back by that tool for the expected texts.
class CertificateDecoderAgainstOpenSSL : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the six X characters in place, so the pattern must
        // be a mutable string, and afterwards it holds the real path.
        std::string pattern = (fs::temp_directory_path() / "quorvel-certs.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = new fs::path(pattern);
        // set -e makes the first failing command the script's exit status, and standard error goes
        // to a log for the failure message. The expired and leaf certificates go through "openssl
        // ca", which is given exact start and end dates, where the others only count days. The
        // serial file starts at 00C3 and expired is issued first, so its serial is C3: the top bit
        // is set, and DER must put a zero byte before it. The leaf has an EC key but is signed
        // with the RSA key.
        const std::string script = R"(set -e
exec 2>openssl.log
cat > ca.cnf <<'CNF'
[ca]
default_ca = d
[d]
dir = .
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = p
unique_subject = no
copy_extensions = copy
[p]
commonName = supplied
[leaf]
basicConstraints = CA:FALSE
CNF
mkdir issued; : > index.txt; echo 00C3 > serial
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa-san.pem -days 30 -utf8 \
  -subj "/C=DE/O=Beispiel, GmbH/OU=Build/OU=Ops/CN=Bäcker Agent" -addext "subjectAltName=DNS:build.example"
openssl req -x509 -key rsa.key -out rsa-sha1.pem -days 30 -sha1 -subj "/CN=sha1 only"
openssl ecparam -name prime256v1 -genkey -noout -out ec.key
openssl req -x509 -key ec.key -out ecdsa.pem -days 30 -subj "/C=US/ST=Oregon/L=Portland/O=Example/CN=ec.example"
openssl req -x509 -key ec.key -out ecdsa-sha384.pem -days 30 -sha384 -subj "/CN=ec384"
openssl genpkey -algorithm ed25519 -out ed.key
openssl req -x509 -key ed.key -out ed25519.pem -days 30 -subj "/O=Edwards/CN=ed.example"
openssl req -new -key rsa.key -subj "/CN=expired.example" -out expired.csr
openssl ca -batch -config ca.cnf -selfsign -keyfile rsa.key -in expired.csr -startdate 20200101000000Z \
  -enddate 20210101000000Z -out expired-full.pem
openssl x509 -in expired-full.pem -out expired.pem
openssl req -new -key ec.key -subj "/CN=leaf.example" -out leaf.csr
openssl ca -batch -config ca.cnf -cert rsa-san.pem -keyfile rsa.key -in leaf.csr -extensions leaf \
  -startdate 20240131235959Z -enddate 20550101120000Z -out leaf-full.pem
openssl x509 -in leaf-full.pem -out leaf.pem
cat leaf.pem rsa-san.pem > chain.pem
)";
        // The unnamed stream closes at the end of this statement, so the script is fully on disk
        // before sh opens it.
        std::ofstream(*folder_ / "make.sh") << script;
        // The script uses relative paths throughout, so it has to start inside the folder; the
        // quotes allow for spaces in the temporary path.
        const auto made = std::system(("cd '" + folder_->string() + "' && sh make.sh").c_str());
        ASSERT_EQ(made, 0) << readFile(*folder_ / "openssl.log");
    }

    // The error_code overload keeps a failed removal from throwing out of the tear-down.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*folder_, ignored);
        delete folder_;
        folder_ = nullptr;
    }

    // Returns what follows the first equals sign of the tool's one-line answer. "subject=C=DE,
    // O=X" gives "C=DE, O=X", as the later signs belong to the value. The name options ask for
    // short attribute names joined by a comma and a space, with UTF-8 left unescaped.
    static std::string field(const std::string& file, const std::string& option) {
        auto text = output("openssl x509 -in '" + (*folder_ / file).string() + "' -noout " + option +
                           " -nameopt sep_comma_plus_space,sname,utf8 -dateopt iso_8601");
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text.substr(text.find('=') + 1);
    }

    // What OpenSSL says of the certificate, in the pane's forms.
    static DecodedCertificate expected(const std::string& file) {
        std::string serial;
        auto hex = field(file, "-serial");
        // Strips whole zero bytes, two digits at a time, to match the decoder, which shows no
        // leading zero byte.
        while (hex.size() >= 2 && hex.starts_with("00")) {
            hex.erase(0, 2);
        }
        // Splits the digits into byte pairs joined by colons: 8F3A01 becomes 8F:3A:01, and the
        // next loop lowers it to 8f:3a:01.
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            serial += (serial.empty() ? "" : ":") + hex.substr(i, 2);
        }
        for (auto& c : serial) {
            // tolower is undefined for negative values other than EOF, so the character passes
            // through unsigned char first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Replaces the closing Z: "2020-01-01 00:00:00Z" becomes "2020-01-01 00:00:00 UTC".
        const auto date = [&](const std::string& option) {
            auto text = field(file, option);
            return text.substr(0, text.size() - 1) + " UTC";
        };
        const auto text = output("openssl x509 -in '" + (*folder_ / file).string() + "' -noout -text");
        // 21 is the length of the label searched for, so the position lands on the algorithm's
        // name, which runs to the end of that line. The first match is taken, though the text
        // output prints the label again near the signature.
        const auto at = text.find("Signature Algorithm: ") + 21;
        std::string algorithm = text.substr(at, text.find('\n', at) - at);
        // The pane names three algorithms and shows the others' identifiers.
        static const std::map<std::string, std::string> dotted{{"ecdsa-with-SHA384", "1.2.840.10045.4.3.3"},
                                                               {"ED25519", "1.3.101.112"}};
        if (const auto found = dotted.find(algorithm); found != dotted.end()) {
            algorithm = found->second;
        }
        // Filled by position: subject, issuer, serial, start, end, algorithm. Reordering the
        // members of DecodedCertificate would put texts in the wrong fields here without a compile
        // error, as they are all strings.
        return {field(file, "-subject"), field(file, "-issuer"), serial,
                date("-startdate"),      date("-enddate"),       algorithm};
    }

    // Owned by the suite: allocated in the set-up, deleted and set back to null in the tear-down.
    // It is static because each test gets its own fixture object while the certificates are made
    // only once.
    static fs::path* folder_;
};

fs::path* CertificateDecoderAgainstOpenSSL::folder_ = nullptr;

// A file that does not decode ends the whole test at the ASSERT, while a wrong field is reported
// and the loop goes on. The trace adds the file name to either message.
TEST_F(CertificateDecoderAgainstOpenSSL, EveryFieldAgreesWithOpenSSLsReading) {
    for (const std::string file : {"rsa-san.pem", "rsa-sha1.pem", "ecdsa.pem", "ecdsa-sha384.pem",
                                   "ed25519.pem", "expired.pem", "leaf.pem"}) {
        SCOPED_TRACE(file);
        const auto decoded = decodeText(readFile(*folder_ / file));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, expected(file));
    }
}

// Compares with literals instead of expected(), so a mistake in that helper's reshaping of the
// tool's output cannot hide a wrong form.
TEST_F(CertificateDecoderAgainstOpenSSL, TheFormsTheCertificatesWereMadeInComeOutAsThePaneShowsThem) {
    const auto rsa = decodeText(readFile(*folder_ / "rsa-san.pem"));
    ASSERT_TRUE(rsa);
    // Encoded order, two OUs as two pairs, a comma left as it is, UTF-8 kept.
    EXPECT_EQ(rsa->subject, "C=DE, O=Beispiel, GmbH, OU=Build, OU=Ops, CN=Bäcker Agent");
    // The certificate is self-signed, so both names are the same.
    EXPECT_EQ(rsa->subject, rsa->issuer);
    EXPECT_EQ(rsa->signatureAlgorithm, "sha256WithRSAEncryption");

    const auto expired = decodeText(readFile(*folder_ / "expired.pem"));
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->validFrom, "2020-01-01 00:00:00 UTC");
    EXPECT_EQ(expired->validUntil, "2021-01-01 00:00:00 UTC");
    EXPECT_EQ(expired->serialNumber, "c3") << "the INTEGER's sign byte is dropped";

    // A chain decodes its first certificate; a year past 2049 is a GeneralizedTime.
    const auto chain = decodeText(readFile(*folder_ / "chain.pem"));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->subject, "CN=leaf.example");
    EXPECT_EQ(chain->issuer, rsa->subject);
    EXPECT_EQ(chain->validFrom, "2024-01-31 23:59:59 UTC");
    EXPECT_EQ(chain->validUntil, "2055-01-01 12:00:00 UTC");
    // The algorithm is that of the issuer's signature. The leaf's own key is an EC key, yet the
    // RSA key signed it.
    EXPECT_EQ(chain->signatureAlgorithm, "sha256WithRSAEncryption");

    // Lines ended by CR LF and body lines indented with spaces and tabs.
    std::string crlf;
    std::istringstream lines(readFile(*folder_ / "ecdsa.pem"));
    for (std::string line; std::getline(lines, line);) {
        // Only body lines get the extra blanks; the BEGIN and END lines stay bare apart from the
        // CR LF ending.
        const bool marker = line.find("-----") != std::string::npos;
        crlf += (marker ? "" : " \t") + line + (marker ? "" : "  ") + "\r\n";
    }
    EXPECT_EQ(decodeText(crlf), decodeText(readFile(*folder_ / "ecdsa.pem")));
}

TEST_F(CertificateDecoderAgainstOpenSSL, TextThatIsNoCertificateGivesNothing) {
    const auto pem = readFile(*folder_ / "rsa-san.pem");
    // Takes the Base64 lines between the two markers, with the last newline included, so the cases
    // below can wrap the same valid body in other markers.
    const auto body = pem.substr(pem.find('\n') + 1, pem.find("-----END") - pem.find('\n') - 1);
    const auto spaced = [&] {
        auto text = pem;
        // Counting from the newline, ten places on is after the ninth character of the first body
        // line, so the blank falls inside the line and not at its edge, where blanks are accepted.
        text.insert(text.find('\n') + 10, " ");
        return text;
    }();
    const std::map<std::string, std::string> cases{
        {"no BEGIN line", body},
        {"BEGIN without END before a complete block", "-----BEGIN CERTIFICATE-----\n" + body + "\n" + pem},
        {"a space inside a body line", spaced},
        {"one line", "-----BEGIN CERTIFICATE-----" + body + "-----END CERTIFICATE-----"},
        {"trusted certificate markers",
         "-----BEGIN TRUSTED CERTIFICATE-----\n" + body + "-----END TRUSTED CERTIFICATE-----\n"},
        {"a certificate request", readFile(*folder_ / "leaf.csr")},
        {"Base64 of bytes that are no certificate",
         "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n"},
        {"no body lines", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"},
        {"bytes that are not UTF-8", "\xff\xfe" + pem},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(decodeText(text)) << name;
    }
    // A second certificate after the first is never read.
    EXPECT_TRUE(decodeText(pem + "-----BEGIN CERTIFICATE-----\nbroken\n"));
}

// DER built by hand for what OpenSSL's tool will not make.
DERBytes der(std::uint8_t tag, const DERBytes& value) {
    // Lengths under 128 take one byte. Longer ones take 0x82 and two bytes, high byte first: 300
    // becomes 82 01 2C. 200 becomes 82 00 C8, which is longer than DER asks for, but the reader
    // accepts lengths that are not minimal. Values must stay under 65536 bytes, as higher bits of
    // the size are cut off.
    DERBytes out{tag};
    if (value.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(value.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(value.size()));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// An empty part adds nothing, which is how certificate() leaves out the version field.
DERBytes cat(std::initializer_list<DERBytes> parts) {
    DERBytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

DERBytes text(std::string_view value) {
    return {value.begin(), value.end()};
}

// 55 04 encodes 2.5.4, the arc of the X.500 attribute types, so lastArc picks the type: 3 is CN, 6
// is C, 10 is O. The result is the bare type and value pair; the caller wraps one or more of them
// in a SET (0x31).
DERBytes attribute(std::uint8_t lastArc, std::uint8_t stringTag, const DERBytes& value) {
    return der(0x30, cat({der(0x06, {0x55, 0x04, lastArc}), der(stringTag, value)}));
}

// Each argument must already be a full SET, or bytes that are malformed on purpose. No arguments
// give an empty name.
DERBytes name(std::initializer_list<DERBytes> sets) {
    return der(0x30, cat(sets));
}

// Builds only what the walk needs: no public key follows the subject and the signature is an empty
// BIT STRING, yet the tests expect such a certificate to decode. A reader that began to require
// either would fail nearly all the cases below.
DERBytes certificate(const DERBytes& subject, const DERBytes& validity, const DERBytes& serial,
                     bool version = true) {
    const DERBytes algorithm = der(0x30, der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}));
    const DERBytes issuer = name({der(0x31, attribute(3, 0x13, text("Issuer")))});
    const DERBytes tbs = der(0x30, cat({version ? der(0xA0, der(0x02, {0x02})) : DERBytes{},
                                        der(0x02, serial), algorithm, issuer, validity, subject}));
    return der(0x30, cat({tbs, algorithm, der(0x03, {0x00})}));
}

// The tags choose the time form, 0x17 for UTCTime and 0x18 for GeneralizedTime. The texts go in
// unchecked, so malformed times can be built too.
DERBytes validity(std::uint8_t fromTag, std::string_view from, std::uint8_t untilTag,
                  std::string_view until) {
    return der(0x30, cat({der(fromTag, text(from)), der(untilTag, text(until))}));
}

// Valid defaults, so that each case varies one part and a failure points at that part.
const DERBytes plainSubject = name({der(0x31, attribute(3, 0x0C, text("x")))});
const DERBytes plainValidity = validity(0x17, "240131235959Z", 0x18, "20500101120000Z");

TEST(CertificateDecoderWalk, NamesTimesAndSerialsFollowTheirRules) {
    struct Case {
        const char* what;
        DERBytes subject;
        std::optional<std::string> shown;
    };
    // attribute() only builds types under 2.5.4, so this one is written out. A subject whose sole
    // attribute is not shown is expected to fail the whole decode, just as an empty one does.
    const DERBytes emailOnly =
        der(0x30, cat({der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}),
                       der(0x16, text("a@b.example"))}));
    // The damage stays as local as the lengths allow. A bad length inside an attribute loses that
    // attribute alone, since the SET around it still says where the next one starts. A SET without
    // a definite length gives no such place, so the name ends there and "late" is lost. In the
    // BMPString, D83D DE00 is a surrogate pair that joins into the single character U+1F600.
    const Case cases[] = {
        {"a multi-valued RDN gives two pairs",
         name({der(0x31, cat({attribute(3, 0x0C, text("Name")), attribute(10, 0x0C, text("Org"))}))}),
         "CN=Name, O=Org"},
        {"a BMPString is UTF-16 big-endian",
         name({der(0x31, attribute(3, 0x1E, {0x00, 'Z', 0x00, 0xFC, 0xD8, 0x3D, 0xDE, 0x00}))}),
         "CN=Zü\U0001F600"},
        {"Latin-1 in a TeletexString drops only that attribute",
         name({der(0x31, attribute(3, 0x14, {'M', 0xFC, 'n'})), der(0x31, attribute(10, 0x13, text("Org")))}),
         "O=Org"},
        {"a VisibleString is dropped",
         name({der(0x31, attribute(3, 0x1A, text("v"))), der(0x31, attribute(6, 0x13, text("US")))}), "C=US"},
        {"only an emailAddress", name({der(0x31, emailOnly)}), std::nullopt},
        {"an empty subject", name({}), std::nullopt},
        {"an indefinite length in a SET ends the name there",
         name({der(0x31, attribute(6, 0x13, text("US"))), DERBytes{0x31, 0x80, 0x00, 0x00},
               der(0x31, attribute(3, 0x0C, text("late")))}),
         "C=US"},
        {"five length bytes in an attribute's value drop that attribute",
         name({der(0x31, cat({der(0x30, cat({der(0x06, {0x55, 0x04, 0x03}),
                                             DERBytes{0x0C, 0x85, 0, 0, 0, 0, 1}}))})),
               der(0x31, attribute(10, 0x0C, text("kept")))}),
         "O=kept"},
    };
    for (const auto& c : cases) {
        const auto decoded = DecodedCertificate::parse(certificate(c.subject, plainValidity, {0x01}));
        if (c.shown) {
            ASSERT_TRUE(decoded) << c.what;
            EXPECT_EQ(decoded->subject, *c.shown) << c.what;
        } else {
            EXPECT_FALSE(decoded) << c.what;
        }
    }

    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950. The first row also shows that an end
    // before its start still decodes, and the second that digits are copied without a check.
    // Fractions of a second, zone offsets, missing seconds and a lone time each refuse the
    // certificate.
    const std::pair<DERBytes, std::optional<std::pair<std::string, std::string>>> times[] = {
        {validity(0x17, "490101000000Z", 0x17, "500101000000Z"),
         std::pair{std::string("2049-01-01 00:00:00 UTC"), std::string("1950-01-01 00:00:00 UTC")}},
        {validity(0x17, "xx0101000000Z", 0x18, "20500101120000Z"),
         std::pair{std::string("20xx-01-01 00:00:00 UTC"), std::string("2050-01-01 12:00:00 UTC")}},
        {validity(0x17, "240131235959Z", 0x18, "20500101120000.5Z"), std::nullopt},
        {validity(0x17, "240131235959Z", 0x18, "20500101120000+0100"), std::nullopt},
        {validity(0x17, "2401312359Z", 0x17, "240131235959Z"), std::nullopt},
        {der(0x30, der(0x17, text("240131235959Z"))), std::nullopt},
    };
    for (const auto& [encoded, shown] : times) {
        const auto decoded = DecodedCertificate::parse(certificate(plainSubject, encoded, {0x01}));
        ASSERT_EQ(decoded.has_value(), shown.has_value());
        if (shown) {
            EXPECT_EQ(decoded->validFrom, shown->first);
            EXPECT_EQ(decoded->validUntil, shown->second);
        }
    }

    // Leading zero bytes are dropped, so a serial of zero leaves no bytes and an empty text. In
    // the next check the zero only keeps 8F from reading as a negative number.
    EXPECT_EQ(DecodedCertificate::parse(certificate(plainSubject, plainValidity, {0x00}))->serialNumber, "");
    EXPECT_EQ(DecodedCertificate::parse(certificate(plainSubject, plainValidity, {0x00, 0x8F, 0x3A, 0x01}))
                  ->serialNumber,
              "8f:3a:01");
    EXPECT_TRUE(DecodedCertificate::parse(certificate(plainSubject, plainValidity, {0x05}, false)))
        << "a certificate without the version field";
}

TEST(CertificateDecoderWalk, ElementsAndIdentifiersRefuseWhatIsMalformed) {
    // The first byte carries two arcs as 40 times the first plus the second: 0x55 is 85, or 2
    // times 40 plus 5, hence 2.5.
    EXPECT_EQ(objectIdentifierString(DERBytes{0x55, 0x04, 0x03}), "2.5.4.3");
    // Later arcs hold seven bits a byte with the top bit meaning "more follows": 86 48 is 6 times
    // 128 plus 72, which is 840.
    EXPECT_EQ(objectIdentifierString(DERBytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}),
              "1.2.840.113549.1.1.11");
    // The leading pair may itself span bytes: 88 37 is 8 times 128 plus 55, or 1079, and taking
    // off 80 leaves 999 under arc 2.
    EXPECT_EQ(objectIdentifierString(DERBytes{0x88, 0x37}), "2.999");
    EXPECT_FALSE(objectIdentifierString(DERBytes{}));
    EXPECT_FALSE(objectIdentifierString(DERBytes{0x55, 0x84})) << "ends inside a subidentifier";
    EXPECT_FALSE(
        objectIdentifierString(DERBytes{0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}))
        << "past 2^63";

    // The row with five length bytes is refused although its length is 1 and the content byte is
    // there, so the count of length bytes is limited in itself. The row after the overrun claims
    // 4294967295 bytes with none present.
    const std::pair<DERBytes, bool> elements[] = {
        {{0x04, 0x81, 0x01, 0xAA}, true},        // a length that is not minimal
        {{0x04, 0x80, 0xAA, 0x00, 0x00}, false}, // indefinite
        {{0x04, 0x85, 0, 0, 0, 0, 1, 0xAA}, false},
        {{0x04, 0x02, 0xAA}, false}, // overruns
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {{0x04}, false},
        {{}, false},
    };
    for (const auto& [bytes, read] : elements) {
        DERReader reader(bytes);
        EXPECT_EQ(reader.readElement().has_value(), read);
    }
    const DERBytes octets{0x04, 0x00};
    DERReader wrongTag(octets);
    EXPECT_FALSE(wrongTag.readElement(0x30));
    EXPECT_TRUE(wrongTag.readElement(0x04)) << "a refused tag leaves the cursor";

    // Indefinite lengths in the walk itself fail the whole certificate.
    auto indefinite = certificate(plainSubject, plainValidity, {0x01});
    // Byte 1 is the first length byte of the outer SEQUENCE, whichever length form der() chose,
    // and 0x80 marks an indefinite length.
    indefinite[1] = 0x80;
    EXPECT_FALSE(DecodedCertificate::parse(indefinite));
    EXPECT_FALSE(DecodedCertificate::parse(DERBytes{}));
}

} // namespace
} // namespace quorvel
