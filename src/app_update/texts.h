#pragma once
// Every fixed text of the update check and the installer download. They reach the page as the
// commands' rejection texts; none is written to a log.

#include <string_view>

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

}  // namespace collector::app_update::texts
