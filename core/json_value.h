#pragma once

// The basic names of the JSON codec that its writer, reader and field tables
// share; core/json.h describes the codec.

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace orv::json {

// A free-form JSON value (an issue's evidence, a template's styles). Its objects
// keep their keys in ascending byte order, which is the order they are written in.
using Value = nlohmann::json;
// A free-form object: written in ascending byte order of its keys; a value of
// another kind than an object is a type error when read.
using Object = std::map<std::string, Value>;

inline constexpr int kMaxDepth = 512;

enum class Layout { Compact, Indented };
enum class Mode { Strict, Lenient };

// When a field's key is written.
enum class Presence {
    Always,              // scalars and records: always written (not allowed for lists: choose below)
    OmitEmpty,           // left out when empty: "", 0, false, no entries
    NullWhenEmpty,       // always written; an empty value is written as null
    EmptyArrayWhenEmpty, // always written; an empty list is written as []
};

template <class T> struct Tag {
};

} // namespace orv::json
