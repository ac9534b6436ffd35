#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <string_view>

// A certificate's PEM text as people paste it and tools write it: often the
// certificate with its private key in one file. The key belongs in the
// certificate's private key secret, never in the certificate data that the
// app shows as it stands.
namespace quorvel::CertificatePEM {

struct Parts {
    // The certificate blocks ("CERTIFICATE", "TRUSTED CERTIFICATE") in their
    // order, each followed by a newline; empty when there is none.
    platform::SecretBytes certificates;
    // The private key blocks (a label ending in "PRIVATE KEY", encrypted
    // ones too) in their order, each followed by a newline.
    platform::SecretBytes privateKeys;
};

// The blocks of `text` by what they hold. Text between blocks, other kinds
// of block and a block without its END line are left out.
Parts split(std::string_view text);

// Whether `text` holds a whole private key block.
bool holdsPrivateKey(std::string_view text);

} // namespace quorvel::CertificatePEM
