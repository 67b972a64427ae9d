#pragma once

// The writer of the JSON codec; core/json.h describes the forms it writes.

#include "core/json_value.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace orv::json {

// ---------------------------------------------------------------------------
// Writer

// Takes one piece of written text; false when the text can go nowhere (the
// reader of a streamed reply went away).
using ChunkTarget = std::function<bool(std::string_view)>;

class Writer {
public:
    // Appends to `out`.
    explicit Writer(std::string& out, Layout layout = Layout::Compact);
    // Buffers and writes to `out`; call finish() (or let the destructor do it).
    explicit Writer(std::ostream& out, Layout layout = Layout::Compact);
    // Buffers up to about `chunkBytes` and hands each full piece to `target`;
    // finish() (or the destructor) hands over the rest. After the target has
    // refused a piece, failed() is true and later text is dropped.
    Writer(ChunkTarget target, Layout layout, std::size_t chunkBytes);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void string(std::string_view text);
    void integer(std::int64_t number);
    void unsignedInteger(std::uint64_t number);
    void real(double number);
    void boolean(bool flag);
    void null();
    // A value already in compact JSON form, put in as it stands (see Encoded).
    void encoded(std::string_view compactJson);

    // The line feed that ends a reply, after the top-level value.
    void lineFeed();

    // The first failure: a non-finite float, or the stream refusing the bytes.
    [[nodiscard]] Status status() const;
    // Whether the output has refused text; a long write checks it to stop early.
    bool failed() const { return writeFailed_; }
    // Flushes buffered bytes to the stream.
    Status finish();

private:
    void beforeValue();
    void newline();
    void put(std::string_view bytes);
    void flushIfLarge();

    struct Level {
        bool isObject;
        bool empty;
    };

    std::string ownBuffer_;
    std::string* out_;
    std::ostream* stream_ = nullptr;
    ChunkTarget target_;
    std::size_t chunkBytes_ = 0;
    bool writeFailed_ = false;
    Layout layout_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
    std::string error_;
};

// Escapes `text` as a JSON string with its quotes, the way Writer::string does.
void appendQuoted(std::string& out, std::string_view text);
// The shortest form of a finite double as the writer prints it.
std::string formatReal(double number);

} // namespace orv::json
