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

    // Where the reader stands: the offset in the whole text of the next byte
    // (after white space once peek() has been called).
    std::size_t offset() const { return base_ + pos_; }
    // Stops decoding with `what` as the error, at offset `at` of the whole
    // text, in the form of the reader's own errors; for a decoder that refuses
    // a value it has read (a record that lacks what it needs). Always false.
    bool refuse(std::string_view what, std::size_t at);

    // Memory. A reader of outside input that must cost no more than its size
    // allows (a crawl file) is given a budget in bytes: decoders charge what
    // the values they build will hold, and the charge that passes the budget
    // stops decoding, in either mode, with kOverBudget at the value being
    // charged for. Without a budget nothing is ever refused. The codec charges
    // its own lists, maps and free-form values (kListElementCopies and the
    // charges below); decoders of records read by hand charge theirs.
    void setMemoryBudget(std::size_t bytes) { budgetLeft_ = bytes; }
    // What is left of the budget, for the work that follows the reading.
    std::size_t budgetLeft() const { return budgetLeft_; }
    // Charges for the value at the reader's position; chargeAt for a value
    // already read, which the error then names by where it began.
    bool charge(std::size_t bytes)
    {
        if (bytes <= budgetLeft_) {
            budgetLeft_ -= bytes;
            return true;
        }
        return overBudget();
    }
    bool chargeAt(std::size_t bytes, std::size_t at)
    {
        if (bytes <= budgetLeft_) {
            budgetLeft_ -= bytes;
            return true;
        }
        budgetLeft_ = 0;
        return refuse(kOverBudget, at);
    }

    static constexpr std::string_view kOverBudget = "more records than the file's size allows";
    // An element of a list is charged this many times its size: a vector that
    // grows holds its old block and one of twice the size at once, and an
    // opened file's lists are copied once at most.
    static constexpr std::size_t kListElementCopies = 3;
    // An entry of a map beyond its pair: the tree node and the allocator's
    // header; entries are charged twice, for that one copy.
    static constexpr std::size_t kMapEntryOverhead = 48;
    // A member or element of a free-form value: its 16 bytes in a vector that
    // grows, or a tree node, and the block of an array or object it opens,
    // twice for the copy.
    static constexpr std::size_t kFreeFormValueCharge = 256;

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
    bool overBudget();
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
    std::size_t budgetLeft_ = std::numeric_limits<std::size_t>::max();
};

} // namespace orv::json
