#pragma once
// Every fixed text of the update service (check, download, installer start). They reach the page as the
// commands' rejection texts; none is written to a log. A path or address quoted in one comes from
// outside (the page, a certificate): its control characters are escaped.

#include <string>
#include <string_view>

#include "common/text.h"

namespace collector::app_update::texts {

// The update configuration.
inline constexpr std::string_view kConfigPath = "/v1/update/config";
inline constexpr std::string_view kRequestFailedPrefix = "request failed: ";
inline constexpr std::string_view kHttpPrefix = "HTTP ";
inline constexpr std::string_view kInvalidJsonPrefix = "invalid JSON: ";
inline constexpr std::string_view kMissingPlatformDownloadUrl = "missing platform downloadUrl";
inline constexpr std::string_view kDownloadUrlMustUseHttps = "downloadUrl must use HTTPS";
inline constexpr std::string_view kMissingVersion = "missing version";

// The installer download.
inline constexpr std::string_view kProgressEvent = "update-download-progress";
inline constexpr std::string_view kDefaultInstallerName = "PelmoraCounterCollector-update-setup.exe";
inline constexpr std::string_view kDownloadUrlEmpty = "download URL is empty";
inline constexpr std::string_view kDownloadUrlNotHttps = "download URL must use HTTPS";
inline constexpr std::string_view kLocalDataFolderUnknown = "cannot resolve the local application data folder";
inline constexpr std::string_view kDownloadRequestFailedPrefix = "download request failed: ";
inline constexpr std::string_view kDownloadHttpPrefix = "download HTTP ";
inline constexpr std::string_view kCreateFileFailedPrefix = "create file failed: ";
inline constexpr std::string_view kWriteFileFailedPrefix = "write file failed: ";
inline constexpr std::string_view kFlushFileFailedPrefix = "flush file failed: ";
inline constexpr std::string_view kDownloadStreamFailedPrefix = "download stream failed: ";
inline constexpr std::string_view kDownloadedFileEmpty = "downloaded file is empty";
inline constexpr std::string_view kWriteZero = "write zero";
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

// The installer start and its signature check.
inline constexpr std::string_view kInstallerArgument = "/UPDATE";

inline constexpr std::string_view kInstallerPathEmpty = "installer path is empty";
inline std::string installer_not_found(std::string_view path) {
  return "installer not found: " + escape_control_characters(path);
}
// The system's error, then the installer's full path, so that the user can start it by hand.
inline std::string launch_failed(std::string_view error, std::string_view full_path) {
  return "launch installer failed: " + std::string(error) + "; the installer is " + escape_control_characters(full_path);
}
inline constexpr std::string_view kLaunchCopyPrefix = ".installer-launch-";

// A refused signature check: the path, then why.
inline std::string signature_refused(std::string_view path, std::string_view reason) {
  return "installer signature check failed for " + escape_control_characters(path) + ": " + std::string(reason);
}
inline std::string cannot_read(std::string_view error) { return "the file cannot be read: " + std::string(error); }
inline constexpr std::string_view kNotWindowsExecutable = "not a Windows executable";
inline constexpr std::string_view kSignatureInvalid = "no valid signature that chains to a trusted root";
inline constexpr std::string_view kCheckOutputUnreadable = "the signature check gave no readable answer";
inline constexpr std::string_view kSignerUnreadable = "the signer's name cannot be read";
inline std::string check_tool_failed(std::string_view error) {
  return "the signature check tool cannot run: " + std::string(error);
}
inline std::string ca_file_missing(std::string_view ca_file) {
  return "the trusted root file cannot be read: " + std::string(ca_file);
}
inline std::string other_publisher(std::string_view publisher) { return "not signed by " + std::string(publisher); }
inline std::string revocation_list_unfetched(std::string_view reason) {
  return "the revocation list of the signer could not be fetched: " + std::string(reason);
}
inline std::string no_answer_within(std::string_view list_url, std::string_view seconds) {
  return "no answer from " + escape_control_characters(list_url) + " within " + std::string(seconds) + " s";
}
inline constexpr std::string_view kNoListAddress = "its address cannot be read";
inline std::string check_timed_out(std::string_view seconds) {
  return "the signature check did not finish within " + std::string(seconds) + " s";
}

}  // namespace collector::app_update::texts
