#pragma once

#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

namespace quorvel {

// The successful reply to a grant snapshot request, byte for byte the
// document BridgeCoder::encode writes for it. Ten thousand grants make a
// reply of several megabytes: each grant is written on its own (its value
// built, written and freed while it is still small) in parts that run at
// once and are joined in order, instead of one tree of the whole reply.
// Throws JsonError for a grant that cannot be written, as the coder does.
platform::SecretBytes encodedSnapshotReply(const platform::Uuid& requestID,
                                           const AgentJITGrantSnapshotPayload& payload);

} // namespace quorvel
