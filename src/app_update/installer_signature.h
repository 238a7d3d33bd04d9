#pragma once
// The code-signature check of a downloaded installer, on Linux. The installer is a Windows
// program signed with Authenticode: the check runs osslsigncode on it (valid signature, intact
// file, chain to a root of the CA file) and then reads the primary signer's certificate from the
// file itself to compare its common name with the expected publisher. Anything it cannot
// establish counts as a refusal.
//
// The tool fetches the revocation list that the signer's certificate names, over the network
// and with no time limit of its own; the check therefore runs on the async run time, never on
// the command lane, and ends the tool when it has not answered within the time limit. A list
// that cannot be fetched, in time or at all, refuses the installer and says so.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/result.h"

namespace collector::app_update {

struct SignatureCheckSettings {
  std::filesystem::path tool;     // osslsigncode
  std::filesystem::path ca_file;  // PEM roots the signature must chain to
  std::string publisher;          // the signer certificate's subject common name, byte for byte
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};  // for the tool's whole run
};

// The build settings (COLLECTOR_OSSLSIGNCODE, COLLECTOR_UPDATE_CA_FILE,
// COLLECTOR_UPDATE_INSTALLER_SIGNER).
SignatureCheckSettings built_in_signature_settings();

// Passes only a file signed by `settings.publisher` under a root of `settings.ca_file`. A refusal
// names `display_path` (the path as the user gave it) and says why.
asio::awaitable<Status> verify_installer_signature(std::filesystem::path file, std::string display_path,
                                                   SignatureCheckSettings settings);

// The subject common name of the primary signer of a PE image's Authenticode signature, read from
// its certificate table; none when the file has no readable signature or the name is missing or
// given twice. Does not judge whether the signature is valid.
std::optional<std::string> primary_signer_common_name(const std::filesystem::path& file);

// The first address of the revocation list that the primary signer's certificate names (its CRL
// distribution point); none when it names none or the file has no readable signature.
std::optional<std::string> signer_revocation_list_url(const std::filesystem::path& file);

// Whether the file is a PE image (the "MZ" header pointing at a "PE\0\0" signature). Only
// regular files count; the file is opened without blocking, so a pipe never stalls the check.
bool is_pe_image(const std::filesystem::path& file);

}  // namespace collector::app_update
