#pragma once

// The one JSON codec of the program.
//
// Writing: `Writer` streams a value into a string or an ostream, compact (replies:
// one value and a line feed) or indented by two spaces (files: no line feed after
// the last brace). Strings escape '"', '\\', control characters, '<', '>', '&',
// U+2028 and U+2029, and every byte that is not valid UTF-8 becomes U+FFFD. Floats
// take the shortest form that reads back to the same double, in fixed notation from
// 1e-6 up to 1e21 and in exponent form outside it; a non-finite float fails the
// write. Records write their fields in declared order; free-form maps in ascending
// byte order of their keys.
//
// Reading: `Reader` is a pull parser over text held in memory. Typed decoding goes
// straight into the records through their field tables, without a document tree,
// so a crawl file of any size costs only its records. Keys match a field exactly
// first and otherwise ignoring ASCII case; unknown keys are skipped; null leaves a
// scalar or a record unchanged and makes a list, a map or an optional absent.
// Strings repair invalid UTF-8 and lone surrogates to U+FFFD. Nesting deeper than
// `kMaxDepth` is a syntax error.
//
// Two modes. Strict (files): the text must be exactly one value and the first error
// of any kind fails the read. Lenient (request bodies): only the first value counts
// and bytes after it are ignored; a field of the wrong kind is skipped and the rest
// is decoded; malformed JSON leaves the whole record at its zero value.
//
// Records take part by declaring, next to the record,
//     const json::Fields<T>& jsonFields(json::Tag<T>);
// (found by argument-dependent lookup), or, for a record with its own rules,
//     void jsonEncode(json::Writer&, const T&);
//     bool jsonDecode(json::Reader&, T&);
//
// The codec's parts: core/json_value.h (shared names), core/json_writer.h,
// core/json_reader.h and core/json_fields.h (field tables and the encoding and
// decoding of values); this header adds the whole-document helpers.

#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/result.h"

#include <string>
#include <string_view>

namespace orv::json {

// ---------------------------------------------------------------------------
// Whole documents

// Compact form followed by one line feed: the body of a reply.
template <class T> std::string toReply(const T& value)
{
    std::string out;
    {
        Writer w(out, Layout::Compact);
        writeValue(w, value);
    }
    out += '\n';
    return out;
}

// Compact form without a line feed.
template <class T> std::string toCompact(const T& value)
{
    std::string out;
    Writer w(out, Layout::Compact);
    writeValue(w, value);
    return out;
}

// The value as an Encoded piece of a map-built reply.
template <class T> Encoded encoded(const T& value)
{
    return Encoded{toCompact(value)};
}

// Indented form of a file; fails on a non-finite float.
template <class T> Result<std::string> toIndented(const T& value)
{
    std::string out;
    Writer w(out, Layout::Indented);
    writeValue(w, value);
    if (Status st = w.status(); !st) {
        return st.error();
    }
    return out;
}

// Streams the indented form into `out`.
template <class T> Status writeIndented(std::ostream& out, const T& value)
{
    Writer w(out, Layout::Indented);
    writeValue(w, value);
    return w.finish();
}

// A file's text: exactly one value; the first error of any kind fails.
template <class T> Status decodeStrict(std::string_view text, T& out)
{
    Reader r(text, Mode::Strict);
    if (!readInto(r, out) || !r.finishDocument()) {
        return makeError(r.error());
    }
    return ok();
}

// A request body: the first value only. Fields of the wrong kind are skipped and
// reported in the returned error; malformed JSON resets `out` to its zero value.
template <class T> Status decodeLenient(std::string_view text, T& out)
{
    Reader r(text, Mode::Lenient);
    if (!readInto(r, out) || !r.finishDocument()) {
        if (r.syntaxFailed()) {
            out = T{};
        }
        return makeError(r.error());
    }
    if (!r.error().empty()) {
        return makeError(r.error());
    }
    return ok();
}

// The decoded record of a request body, whatever the body holds.
template <class T> T decodeBody(std::string_view text)
{
    T out{};
    (void)decodeLenient(text, out);
    return out;
}

} // namespace orv::json
