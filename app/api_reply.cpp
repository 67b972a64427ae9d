/*
 * Fills an HttpReply either with a body held whole in memory or with a producer that writes to a
 * BodySink once the reply is sent. A form that sets one of the two empties the other, so a reply
 * filled earlier with another form leaves no second body behind. Status and headers are settled
 * before a producer runs, so trouble met while sending can only cut the body short.
 */
#include "app/api_reply.h"

#include "core/text.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

struct FileReply {
    std::string filename;
    bool ok = true;
    std::string path;
};

const json::Fields<FileReply>& jsonFields(json::Tag<FileReply>)
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const json::Fields<FileReply> fields{
        json::field<&FileReply::filename>("filename"),
        json::field<&FileReply::ok>("ok"),
        json::field<&FileReply::path>("path"),
    };
    return fields;
}

struct FileRowsReply {
    std::string filename;
    bool ok = true;
    std::string path;
    std::int64_t rows = 0;
};

const json::Fields<FileRowsReply>& jsonFields(json::Tag<FileRowsReply>)
{
    static const json::Fields<FileRowsReply> fields{
        json::field<&FileRowsReply::filename>("filename"),
        json::field<&FileRowsReply::ok>("ok"),
        json::field<&FileRowsReply::path>("path"),
        json::field<&FileRowsReply::rows>("rows"),
    };
    return fields;
}

} // namespace

void replyFile(HttpReply& reply, const std::string& path)
{
    // For "/out/audit.csv" the filename is "audit.csv"; a path ending in a slash gives an empty
    // one.
    replyJSON(reply, FileReply{std::filesystem::path(path).filename().string(), true, path});
}

void replyFile(HttpReply& reply, const std::string& path, std::size_t rows)
{
    replyJSON(reply, FileRowsReply{std::filesystem::path(path).filename().string(), true, path,
                                   static_cast<std::int64_t>(rows)});
}

void replyStreamedJSON(HttpReply& reply, std::function<void(json::Writer& w)> write)
{
    reply.status = 200;
    reply.setHeader("Content-Type", "application/json");
    reply.body.clear();
    // The producer owns `write` by move. The writer holds `sink` by reference, which is fine
    // because it lives no longer than this call.
    reply.producer = [write = std::move(write)](BodySink& sink) {
        json::Writer w([&sink](std::string_view piece) { return sink.write(piece); }, json::Layout::Compact,
                       kReplyChunkBytes);
        write(w);
        // After a failure there is no reader left for the line feed, so it is skipped.
        if (!w.failed()) {
            w.lineFeed();
        }
        (void)w.finish();
    };
}

void replyText(HttpReply& reply, int status, std::string_view message)
{
    reply.status = status;
    // A length set for an earlier body would not match this one. Header names ignore case, so the
    // comparison does too.
    std::erase_if(reply.headers, [](const auto& h) { return equalsIgnoreAsciiCase(h.first, "Content-Length"); });
    reply.setHeader("Content-Type", "text/plain; charset=utf-8");
    reply.setHeader("X-Content-Type-Options", "nosniff");
    reply.producer = nullptr;
    reply.body.assign(message);
    reply.body += '\n';
}

void replyMethodNotAllowed(HttpReply& reply)
{
    replyText(reply, 405, R"({"ok":false,"message":"method not allowed"})");
}

void replyDownload(HttpReply& reply, std::string_view mediaType, std::string_view fileName, std::string body)
{
    reply.status = 200;
    reply.setHeader("Content-Type", std::string(mediaType));
    reply.setHeader("Content-Disposition", "attachment; filename=\"" + std::string(fileName) + "\"");
    // Taken before the move below, after which the size of `body` can no longer be relied on.
    reply.setHeader("Content-Length", std::to_string(body.size()));
    reply.producer = nullptr;
    reply.body = std::move(body);
}

Status replyFileDownload(HttpReply& reply, std::string_view mediaType, std::string_view fileName,
                         const std::filesystem::path& path)
{
    // O_NOFOLLOW makes the open fail when the last path element is a symbolic link; links in the
    // directories before it are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return makeError("open " + path.string() + ": " + std::strerror(errno));
    }
    // Shared: the producer may be copied, and runs at most once.
    auto file = std::make_shared<platform::UniqueFd>(fd);
    struct stat info {};
    // Asks the descriptor, not the path, so type and size belong to the file that will be read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        return makeError("stat " + path.string() + ": " + std::strerror(errno));
    }
    // A directory opens for reading without error, so it has to be turned away here, while the
    // caller can still send an error.
    if (!S_ISREG(info.st_mode)) {
        return makeError(path.string() + " is not a regular file");
    }
    reply.status = 200;
    reply.setHeader("Content-Type", std::string(mediaType));
    reply.setHeader("Content-Disposition", "attachment; filename=\"" + std::string(fileName) + "\"");
    reply.setHeader("Content-Length", std::to_string(info.st_size));
    reply.body.clear();
    const auto length = static_cast<std::uint64_t>(info.st_size);
    reply.producer = [file, length](BodySink& sink) {
        // Exactly the announced length: a file that grew since is cut there,
        // one that shrank ends the body short.
        std::string piece(kReplyChunkBytes, '\0');
        std::uint64_t left = length;
        while (left > 0) {
            // A file of 600 KiB goes out as 256, 256 and 88 KiB when each read is filled; a short
            // read just adds a round.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
            const ssize_t got = ::read(file->get(), piece.data(), want);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Zero is the end of a file that shrank, below zero a read error. Both are tested
            // first, so the cast sees only positive counts.
            if (got <= 0 || !sink.write(std::string_view(piece.data(), static_cast<std::size_t>(got)))) {
                return;
            }
            left -= static_cast<std::uint64_t>(got);
        }
    };
    return ok();
}

} // namespace orv
