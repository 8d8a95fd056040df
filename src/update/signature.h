// Whether a downloaded file is the publisher's: the publisher signs the
// file's SHA-256 digest (its 32 bytes) with Ed25519, and the signature (64
// bytes) is served beside the file as "{address}.sig". Signing the digest
// lets the file be checked as it streams from disk, never whole in memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlow::update {

// The 32 bytes of an Ed25519 public key given as 64 hexadecimal digits;
// none when the text is anything else.
std::optional<std::string> decode_public_key(std::string_view hex);

// The key this build checks downloads with (empty when it names none).
std::string built_public_key();

// Empty when signature is a valid signature of file's digest by the key;
// otherwise what is wrong, in words for the user.
std::string check_signature(const std::filesystem::path& file, std::string_view signature,
                            std::string_view public_key);

}  // namespace tarnlow::update
