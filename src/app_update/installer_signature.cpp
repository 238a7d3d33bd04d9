/*
 * Decides whether a Windows executable carries a passing signature from the expected publisher.
 * verify_installer_signature turns away files that are not PE images, runs an external tool with
 * an output cap and a time limit, and judges its exit status and last line. The signer's name and
 * revocation list address are read separately: the PE headers lead to the certificate table, its
 * first PKCS#7 entry to a single signer certificate, and a reader function takes one value from
 * that. Refusals carry a text with the display path.
 */
#include "app_update/installer_signature.h"

#include <fcntl.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app_update/launch_settings.h"
#include "app_update/process_spawn.h"
#include "app_update/texts.h"

namespace collector::app_update {
namespace {

// A certificate table holds a few certificates; anything far larger is not one we accept.
constexpr std::uint32_t kMaxCertificateTable = 4 * 1024 * 1024;
constexpr std::size_t kToolOutputCap = 256 * 1024;
constexpr std::uint16_t kCertificateRevision2 = 0x0200;
constexpr std::uint16_t kCertificateTypePkcsSignedData = 0x0002;
constexpr std::size_t kSecurityDirectoryIndex = 4;

// A regular file opened for positioned reads; for anything else fd_ ends at -1, which callers see
// through is_open(). The size is taken once at opening and bounds the later reads.
class File {
 public:
  explicit File(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // Exactly `length` bytes at `offset`, or false.
  bool read_at(std::uint64_t offset, void* out, std::size_t length) const {
    // Written without offset + length, which could wrap. With size 100 and offset 90, a length of
    // 11 fails because only 10 bytes are left.
    if (offset > size_ || length > size_ - offset) return false;
    auto* p = static_cast<unsigned char*>(out);
    while (length > 0) {
      const ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The file offset of the PE signature, when the file is a PE image.
std::optional<std::uint32_t> pe_header_offset(const File& file) {
  std::array<unsigned char, 64> dos{};
  if (!file.read_at(0, dos.data(), dos.size()) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  // The last four of the 64 DOS header bytes hold the position of the PE signature. It can be any
  // 32-bit value; read_at turns down one that lies past the end of the file.
  const std::uint32_t offset = le32(&dos[0x3c]);
  std::array<unsigned char, 4> signature{};
  if (!file.read_at(offset, signature.data(), signature.size())) return std::nullopt;
  if (std::memcmp(signature.data(), "PE\0\0", 4) != 0) return std::nullopt;
  return offset;
}

// The certificate table (the security data directory: a file offset and a size).
std::optional<std::vector<unsigned char>> certificate_table(const File& file) {
  const auto pe = pe_header_offset(file);
  if (!pe) return std::nullopt;
  std::array<unsigned char, 20> coff{};
  // The 20-byte COFF header follows the four signature bytes, and its bytes 16 and 17 give the
  // optional header's size. The optional header starts at 4 + 20 = 24. The ull suffix makes the
  // sum 64 bits wide, so a large offset cannot wrap.
  if (!file.read_at(*pe + 4ull, coff.data(), coff.size())) return std::nullopt;
  const std::uint16_t optional_size = le16(&coff[16]);
  const std::uint64_t optional_at = *pe + 24ull;
  std::array<unsigned char, 2> magic{};
  if (!file.read_at(optional_at, magic.data(), magic.size())) return std::nullopt;
  std::uint64_t count_at = 0;
  switch (le16(magic.data())) {
    case 0x10b: count_at = 92; break;   // PE32
    case 0x20b: count_at = 108; break;  // PE32+
    default: return std::nullopt;
  }
  // The directories follow the four-byte count, eight bytes each. That gives 92 + 4 + 32 = 128 for
  // PE32 and 144 for PE32+, so the optional header must have at least 136 or 152 bytes to contain
  // the entry.
  const std::uint64_t directory_at = count_at + 4 + kSecurityDirectoryIndex * 8;
  if (optional_size < directory_at + 8) return std::nullopt;
  std::array<unsigned char, 4> count{};
  if (!file.read_at(optional_at + count_at, count.data(), count.size()) ||
      le32(count.data()) <= kSecurityDirectoryIndex) {
    return std::nullopt;
  }
  std::array<unsigned char, 8> directory{};
  if (!file.read_at(optional_at + directory_at, directory.data(), directory.size())) return std::nullopt;
  const std::uint32_t table_at = le32(&directory[0]);
  const std::uint32_t table_size = le32(&directory[4]);
  // A zero offset or size means there is no table. The upper limit is tested before the vector is
  // allocated, since the size comes from the file itself.
  if (table_at == 0 || table_size == 0 || table_size > kMaxCertificateTable) return std::nullopt;
  std::vector<unsigned char> table(table_size);
  if (!file.read_at(table_at, table.data(), table.size())) return std::nullopt;
  return table;
}

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
// Frees the stack but not the certificates in it, as PKCS7_get0_signers requires: those still
// belong to the PKCS7 object.
struct X509StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// The first Authenticode signature of the table (revision 2, PKCS#7 signed data), as the
// verifier reads it.
std::unique_ptr<PKCS7, Pkcs7Free> first_signature(const std::vector<unsigned char>& table) {
  std::size_t at = 0;
  while (table.size() - at >= 8) {
    // The length includes the entry's eight header bytes (length, revision, type), so a length of
    // 1000 leaves 992 bytes of DER. A shorter length than eight would make that subtraction wrap.
    const std::uint32_t length = le32(&table[at]);
    if (length < 8 || length > table.size() - at) return nullptr;
    if (le16(&table[at + 4]) == kCertificateRevision2 && le16(&table[at + 6]) == kCertificateTypePkcsSignedData) {
      const unsigned char* der = &table[at + 8];
      return std::unique_ptr<PKCS7, Pkcs7Free>(d2i_PKCS7(nullptr, &der, static_cast<long>(length - 8)));
    }
    at += (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};  // entries are 8-byte aligned
  }
  return nullptr;
}

// Gives the subject's common name in UTF-8 only when there is exactly one. The second search
// starts after the first hit, so a further entry makes the answer ambiguous and yields none.
std::optional<std::string> only_common_name(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (!subject) return std::nullopt;
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) return std::nullopt;
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::nullopt;
  // Built with the explicit length, so a zero byte inside the name stays part of it and a later
  // comparison sees the whole value.
  std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

// osslsigncode ends a passed check with a line "Succeeded" and exit status 0; anything else is
// a refusal or an answer we cannot read.
enum class ToolVerdict { kPassed, kRefused, kUnreadable };

// Trailing line ends and spaces are dropped before the last line is taken, so
// "done\nSucceeded\r\n" passes with exit status 0. A non-zero status is a refusal whatever the
// text says. Truncated output cannot pass, because its last line may not be the tool's last.
ToolVerdict judge(const ProcessOutput& run) {
  std::string_view text = run.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const auto line_start = text.find_last_of('\n');
  const std::string_view last = line_start == std::string_view::npos ? text : text.substr(line_start + 1);
  if (run.exit_code != 0) return ToolVerdict::kRefused;
  if (run.truncated || last != "Succeeded") return ToolVerdict::kUnreadable;
  return ToolVerdict::kPassed;
}

// Common path of both signer lookups. `read` must return an optional, to match the early exits,
// and must copy what it needs, because the certificate is freed with `signature` on return.
template <class Read>
auto with_primary_signer(const std::filesystem::path& path, Read read) -> decltype(read(std::declval<X509*>())) {
  const File file(path);
  if (!file.is_open()) return std::nullopt;
  const auto table = certificate_table(file);
  if (!table) return std::nullopt;
  const auto signature = first_signature(*table);
  if (!signature || !PKCS7_type_is_signed(signature.get())) return std::nullopt;
  // Authenticode has exactly one signer; the signature of a second would be nested, not listed.
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(signature.get());
  if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return std::nullopt;
  std::unique_ptr<STACK_OF(X509), X509StackFree> signers(PKCS7_get0_signers(signature.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) != 1) return std::nullopt;
  return read(sk_X509_value(signers.get(), 0));
}

struct DistPointsFree {
  void operator()(CRL_DIST_POINTS* p) const { CRL_DIST_POINTS_free(p); }
};

// Walks the points in order and returns the first URI among their full names. A certificate
// without the extension, or with one that cannot be decoded, gives none.
std::optional<std::string> first_distribution_point(X509* certificate) {
  std::unique_ptr<CRL_DIST_POINTS, DistPointsFree> points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  if (!points) return std::nullopt;
  for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    if (!point->distpoint || point->distpoint->type != 0) continue;  // 0: a full name
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                         static_cast<std::size_t>(ASN1_STRING_length(uri)));
    }
  }
  return std::nullopt;
}

// The tool's words when the list could not be fetched (it then asks for a list file).
bool says_revocation_list_unfetched(std::string_view output) {
  // Depends on the tool's exact wording. If neither phrase is found, a refused check is reported
  // as an invalid signature instead.
  return output.find("-CRLfile\" option") != std::string_view::npos ||
         output.find("get CRL from") != std::string_view::npos;
}

// Rounds up, so that a limit under one second is not shown as 0: 1500 ms becomes 2499 and gives
// "2", and 1 ms becomes 1000 and gives "1".
std::string seconds_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999));
  return std::to_string(seconds.count());
}

}  // namespace

SignatureCheckSettings built_in_signature_settings() {
  return {settings::kOsslsigncode, settings::kCaFile, settings::kInstallerSigner};
}

std::optional<std::string> primary_signer_common_name(const std::filesystem::path& path) {
  return with_primary_signer(path, only_common_name);
}

std::optional<std::string> signer_revocation_list_url(const std::filesystem::path& path) {
  return with_primary_signer(path, first_distribution_point);
}

// Tests only the "MZ" and "PE" marks; whether the image is signed plays no part here.
bool is_pe_image(const std::filesystem::path& file) {
  const File opened(file);
  return opened.is_open() && pe_header_offset(opened).has_value();
}

// Reads the primary signer's certificate of a PE image and hands it to `read`; none when the file
// has no readable signature with exactly one signer.
asio::awaitable<Status> verify_installer_signature(std::filesystem::path file, std::string display_path,
                                                   SignatureCheckSettings settings) {
  auto refuse = [&](std::string_view reason) { return fail(texts::signature_refused(display_path, reason)); };
  if (!is_pe_image(file)) co_return refuse(texts::kNotWindowsExecutable);
  // Tested before the tool runs, so that a missing or unreadable CA file gets a text of its own.
  if (::access(settings.ca_file.c_str(), R_OK) != 0) {
    co_return refuse(texts::ca_file_missing(settings.ca_file.string()));
  }

  std::vector<std::string> args = {settings.tool.string(), "verify", "-CAfile", settings.ca_file.string(),
                                   "-in", file.string()};
  const auto run = co_await run_and_capture_within(settings.tool, std::move(args), kToolOutputCap, settings.time_limit);
  if (!run) co_return refuse(texts::check_tool_failed(run.error().text));
  // Read before the outcome is examined, because both the time-out and the unfetched-list refusal
  // use it. Having no address is not a refusal in itself.
  const auto list = signer_revocation_list_url(file);
  if (run->timed_out) {
    // The tool writes what it found only at its end; a signer that names a list is what it waits for.
    if (list) co_return refuse(texts::revocation_list_unfetched(texts::no_answer_within(*list, seconds_text(settings.time_limit))));
    co_return refuse(texts::check_timed_out(seconds_text(settings.time_limit)));
  }
  switch (judge(*run)) {
    case ToolVerdict::kPassed: break;
    case ToolVerdict::kRefused:
      if (says_revocation_list_unfetched(run->output)) {
        co_return refuse(texts::revocation_list_unfetched(list ? escape_control_characters(*list) : std::string(texts::kNoListAddress)));
      }
      co_return refuse(texts::kSignatureInvalid);
    case ToolVerdict::kUnreadable: co_return refuse(texts::kCheckOutputUnreadable);
  }

  // The tool is not told which publisher to expect, so its pass does not settle that question. The
  // name must match the setting exactly, including case, and a name that cannot be read is refused
  // too.
  const auto signer = primary_signer_common_name(file);
  if (!signer) co_return refuse(texts::kSignerUnreadable);
  if (*signer != settings.publisher) co_return refuse(texts::other_publisher(settings.publisher));
  co_return Status{};
}

}  // namespace collector::app_update
