#pragma once

// The pull reader of the JSON codec; core/json.h describes its modes.

#include "core/json_value.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
class TextPool;
} // namespace orv

namespace orv::json {

// ---------------------------------------------------------------------------
// Reader

// Hands a reader the next bytes of its text: up to `room` of them into `into`,
// how many it put there, 0 once the text has ended. An error stops the
// decoding with its message as the reader's error.
using ReadMore = std::function<Result<std::size_t>(char* into, std::size_t room)>;

class Reader {
public:
    enum class Kind { BeginObject, BeginArray, String, Number, Bool, Null, End, Invalid };

    // How much of a text read through ReadMore is held at once, unless one
    // number is longer.
    static constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

    // Over a text held whole in memory.
    Reader(std::string_view text, Mode mode);
    // Over a text read piece by piece into a window of about `windowBytes`; the
    // errors and their offsets are those of the whole text in memory.
    Reader(ReadMore source, Mode mode, std::size_t windowBytes = kWindowBytes);

    Mode mode() const { return mode_; }

    // The kind of the next value (white space skipped).
    Kind peek();

    // Every read operation returns false when decoding must stop; the error is then
    // in error(). A value of another kind than asked for is a type error: in strict
    // mode it stops decoding, in lenient mode the value is skipped and the call
    // returns true with the target untouched.
    bool readString(std::string& out);
    bool readInteger(std::int64_t& out, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                     std::int64_t max = std::numeric_limits<std::int64_t>::max());
    // An integer that `admit` may still refuse (it keeps the number when it takes
    // it); a refused number is a type error at the number, as one out of range.
    bool readAdmittedInteger(bool (*admit)(void* context, std::int64_t value), void* context);
    bool readUnsigned(std::uint64_t& out, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
    bool readReal(double& out);
    bool readBool(bool& out);
    bool readValue(Value& out);
    bool skipValue();
    // A string or null, checked as readString checks it (the same errors at
    // the same offsets) and stepped over without being built.
    bool checkString();

    // Object and array iteration:
    //     if (!r.beginObject()) return false;
    //     std::string key;
    //     while (r.nextKey(key)) { ...read the value... }
    //     return r.ok();
    // beginObject/beginArray must only be called when peek() says so.
    bool beginObject();
    bool nextKey(std::string& key);
    bool beginArray();
    bool nextElement();

    // Consumes null when it is next; true when it did.
    bool takeNull();

    // Reports that the next value is not of the kind `expected` names. Strict mode:
    // decoding stops (false). Lenient mode: the error is kept as the first skipped
    // one, the value is stepped over, and decoding goes on (true). A decoder that
    // must leave its target untouched checks the kind before it writes anything.
    bool typeMismatch(std::string_view expected);

    // After the top-level value: strict mode requires the rest to be white space.
    bool finishDocument();

    bool ok() const { return fatal_.empty(); }
    // The fatal error, or else the first skipped type error (lenient mode).
    const std::string& error() const { return fatal_.empty() ? firstTypeError_ : fatal_; }
    bool syntaxFailed() const { return syntaxFailed_; }

    // Shared texts read while a pool is set take its one handle per distinct
    // text, as a crawl hands every copy of a text the same one.
    void setTextPool(TextPool* pool) { textPool_ = pool; }
    TextPool* textPool() const { return textPool_; }

    // While set, packed texts (page snippets) are checked and stepped over, and
    // their targets left as they were: for a reader that never looks at them.
    void setPackedTextsChecked(bool onlyChecked) { packedTextsChecked_ = onlyChecked; }
    bool packedTextsChecked() const { return packedTextsChecked_; }

    // For field decoders that report their own context.
    void setFieldContext(std::string_view key) { fieldContext_ = key; }

private:
    // At least `need` bytes from pos_ on in the window, unless the text ends
    // first; may drop the bytes before pos_, so no offset into the window
    // may be held across it.
    bool fill(std::size_t need);
    bool refill(std::size_t need);
    // A number starting at pos_ lies whole in the window.
    void fillNumber();
    void skipSpace();
    bool syntaxError(std::string_view what);
    bool expect(char c);
    bool parseString(std::string& out);
    bool scanString(std::string* out);
    bool scanNumber(std::string_view& literal);
    bool readValueAt(Value* out);
    bool enter();
    std::string where() const;

    std::string_view text_; // the window: the whole text, or the part read and not yet dropped
    std::size_t pos_ = 0;   // within the window
    std::size_t base_ = 0;  // the offset of the window in the whole text
    ReadMore source_;
    std::string window_;
    std::size_t windowBytes_ = 0;
    bool atEnd_ = true; // nothing more to read

    Mode mode_;
    int depth_ = 0;
    std::vector<bool> firstMember_;
    std::string fatal_;
    std::string firstTypeError_;
    bool syntaxFailed_ = false;
    std::string_view fieldContext_;
    TextPool* textPool_ = nullptr;
    bool packedTextsChecked_ = false;
};

} // namespace orv::json
