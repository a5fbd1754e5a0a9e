// Opening a received file for GET /api/file without following links.
//
// The file is opened first, refusing a symbolic link in its last component,
// and only then checked on the open descriptor, so the entry cannot be
// swapped for a link or a folder between the check and the read. Anything
// that is not a regular file counts as missing (a FIFO would block a worker,
// a device has no length). The platform's half is file_download_posix.cpp.
//
// Thread safety: the functions are safe from any thread; a DownloadFile is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace xrn {

enum class DownloadOpenError {
    not_found,  // absent, a folder, a symbolic link, or not a regular file
    failed,     // any other failure to open or to read the length
};

// An open regular file, closed when destroyed. Move-only.
class DownloadFile {
public:
    DownloadFile() = default;
    DownloadFile(int descriptor, std::uint64_t length) : descriptor_(descriptor), length_(length) {}
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    ~DownloadFile();

    std::uint64_t length() const { return length_; }

    // Reads at most `size` bytes; 0 at the end of the file, or the system's
    // error text.
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);

private:
    void close();

    int descriptor_ = -1;
    std::uint64_t length_ = 0;
};

std::expected<DownloadFile, DownloadOpenError> download_file_open(const std::string& path);

}  // namespace xrn
