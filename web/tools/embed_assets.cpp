// Build tool: assembles the page documents from their sources and writes a C++
// source that holds every web resource as constant bytes, because GCC 12 has no
// #embed.
//
//   embed_assets OUT.cpp HEADER [--file NAME PATH]...
//                [--page NAME TEMPLATE OUT.html [--icon SVG] [--const NAME=VALUE]...
//                                               [--script JS]... [--style CSS]...]...
//
// --file embeds PATH as it is. --page assembles a document from TEMPLATE:
//   - each "@INCLUDE:FILE@" becomes the file of that name beside the template;
//   - "@WRENLET_ICON_BASE64@" becomes the Base64 form of SVG, so the favicon is
//     always the very bytes served as the icon (with --icon the placeholder must
//     be there, without it it must not);
//   - "@PAGE_STYLE@" (exactly once) becomes one <style> with the CSS files joined
//     in file-name order;
//   - "@PAGE_SCRIPT@" (exactly once) becomes one inline <script> with the script
//     files joined in file-name order under a single 'use strict'. Script names
//     carry a two-digit prefix ("00-common.js") that sets their order, whatever
//     folder they come from. Each --const NAME=VALUE comes first, as `const NAME = "VALUE";`
//     with VALUE written as a JSON string, so a build setting reaches the page as
//     data and never as markup or code.
// The document is embedded and also written to OUT.html, which the browser tests
// load, so they test the bytes that ship. Each NAME becomes
// `std::string_view NAME()` in namespace orv::web.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIconPlaceholder = "@WRENLET_ICON_BASE64@";
constexpr std::string_view kStylePlaceholder = "@PAGE_STYLE@";
constexpr std::string_view kScriptPlaceholder = "@PAGE_SCRIPT@";
constexpr std::string_view kIncludeOpen = "@INCLUDE:";

// Every step that can fail returns false and leaves its reason in error; the
// first failure ends the run with that message and status 1.
using Error = std::string;

bool readFile(const std::string& path, std::string& out, Error& error)
{
    std::ifstream in(path, std::ios::binary);
    if (in) {
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    }
    if (!in.is_open() || in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Written only when changed, so an unchanged resource set rebuilds nothing.
bool writeIfChanged(const std::string& path, const std::string& bytes, Error& error)
{
    std::ifstream old(path, std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>{}) == bytes) {
        return true;
    }
    old.close();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::size_t countOf(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

bool replaceOnce(std::string& text, std::string_view what, std::string_view with, const std::string& where,
                 Error& error)
{
    if (countOf(text, what) != 1) {
        error = where + " must hold " + std::string(what) + " exactly once";
        return false;
    }
    text.replace(text.find(what), what.size(), with);
    return true;
}

bool containsNoCase(std::string_view text, std::string_view what)
{
    const auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

std::string fileName(const std::string& path)
{
    return fs::path(path).filename().string();
}

// Sorted by file name; two sources of one name would make the order a guess.
bool sortByName(std::vector<std::string>& paths, const std::string& kind, Error& error)
{
    std::sort(paths.begin(), paths.end(),
              [](const std::string& a, const std::string& b) { return fileName(a) < fileName(b); });
    for (std::size_t i = 1; i < paths.size(); ++i) {
        if (fileName(paths[i - 1]) == fileName(paths[i])) {
            error = "two " + kind + " files named " + fileName(paths[i]);
            return false;
        }
    }
    return true;
}

bool hasOrderPrefix(const std::string& name)
{
    return name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[0])) &&
           std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '-';
}

// A source holding the tag that ends its element would let the rest of the file
// run as markup.
bool readSource(const std::string& path, std::string_view endTag, std::string& out, Error& error)
{
    if (!readFile(path, out, error)) {
        return false;
    }
    if (containsNoCase(out, endTag)) {
        error = path + " contains " + std::string(endTag) + ", which would end its element early";
        return false;
    }
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    return true;
}

bool joinStyles(std::vector<std::string> paths, std::string& out, Error& error)
{
    if (!sortByName(paths, "style", error)) {
        return false;
    }
    out = "<style>\n";
    for (const auto& path : paths) {
        std::string css;
        if (!readSource(path, "</style", css, error)) {
            return false;
        }
        out += css;
    }
    out += "</style>";
    return true;
}

// A JSON string literal that is safe inside an inline script: the markup
// characters and the two JavaScript line separators are escaped too.
std::string jsonString(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        }
        else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool isConstName(std::string_view name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

using Constants = std::vector<std::pair<std::string, std::string>>;

bool joinScripts(std::vector<std::string> paths, const Constants& constants, std::string& out, Error& error)
{
    if (!sortByName(paths, "script", error)) {
        return false;
    }
    out = "<script>\n'use strict';\n";
    for (const auto& [name, value] : constants) {
        if (!isConstName(name)) {
            error = "a constant's name is upper-case letters, digits and _: " + name;
            return false;
        }
        out += "const " + name + " = " + jsonString(value) + ";\n";
    }
    for (const auto& path : paths) {
        const std::string name = fileName(path);
        if (!hasOrderPrefix(name)) {
            error = path + ": script names begin with a two-digit prefix and a hyphen";
            return false;
        }
        std::string js;
        if (!readSource(path, "</script", js, error)) {
            return false;
        }
        out += "\n// " + name + "\n" + js;
    }
    out += "</script>";
    return true;
}

bool expandIncludes(std::string& text, const std::string& templatePath, Error& error)
{
    const fs::path folder = fs::path(templatePath).parent_path();
    for (std::size_t at = text.find(kIncludeOpen); at != std::string::npos; at = text.find(kIncludeOpen, at)) {
        const std::size_t nameStart = at + kIncludeOpen.size();
        const std::size_t end = text.find('@', nameStart);
        const std::string name = end == std::string::npos ? "" : text.substr(nameStart, end - nameStart);
        if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
            error = templatePath + ": an include names a file beside the template";
            return false;
        }
        std::string fragment;
        if (!readFile((folder / name).string(), fragment, error)) {
            return false;
        }
        if (fragment.find(kIncludeOpen) != std::string::npos) {
            error = name + ": an included fragment includes nothing itself";
            return false;
        }
        text.replace(at, end + 1 - at, fragment);
        at += fragment.size();
    }
    return true;
}

struct PageSpec {
    std::string name;
    std::string templatePath;
    std::string outPath;
    std::string iconPath;
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
    Constants constants;
};

bool assemble(const PageSpec& page, std::string& doc, Error& error)
{
    if (!readFile(page.templatePath, doc, error) || !expandIncludes(doc, page.templatePath, error)) {
        return false;
    }
    const std::size_t icons = countOf(doc, kIconPlaceholder);
    if (!page.iconPath.empty()) {
        std::string icon;
        if (icons == 0) {
            error = page.templatePath + " has no " + std::string(kIconPlaceholder);
            return false;
        }
        if (!readFile(page.iconPath, icon, error)) {
            return false;
        }
        replaceAll(doc, kIconPlaceholder, base64(icon));
    }
    else if (icons > 0) {
        error = page.templatePath + " holds " + std::string(kIconPlaceholder) + " but no --icon was given";
        return false;
    }
    // The sources go in last, so a placeholder spelled inside them stays text.
    std::string style;
    std::string script;
    return joinStyles(page.styles, style, error) && joinScripts(page.scripts, page.constants, script, error) &&
           replaceOnce(doc, kStylePlaceholder, style, page.templatePath, error) &&
           replaceOnce(doc, kScriptPlaceholder, script, page.templatePath, error);
}

struct Asset {
    std::string name;
    std::string bytes;
};

void writeAsset(std::ostream& out, const Asset& asset)
{
    // One trailing zero keeps the array non-empty for an empty resource; it is
    // not part of the view.
    out << "namespace {\nconst unsigned char k_" << asset.name << "[] = {\n";
    std::size_t column = 0;
    for (const char c : asset.bytes) {
        out << static_cast<unsigned>(static_cast<unsigned char>(c)) << ',';
        if (++column == 32) {
            out << '\n';
            column = 0;
        }
    }
    out << "0};\n} // namespace\n\n";
    out << "std::string_view " << asset.name << "()\n{\n    return {reinterpret_cast<const char*>(k_" << asset.name
        << "), " << asset.bytes.size() << "};\n}\n\n";
}

bool build(const std::vector<std::string>& args, std::vector<Asset>& assets, Error& error)
{
    std::size_t i = 2;
    const auto has = [&](std::size_t count) {
        if (i + count >= args.size()) {
            error = args[i] + " needs " + std::to_string(count) + " values";
            return false;
        }
        return true;
    };
    while (i < args.size()) {
        if (args[i] == "--file") {
            if (!has(2)) {
                return false;
            }
            Asset asset{args[i + 1], {}};
            if (!readFile(args[i + 2], asset.bytes, error)) {
                return false;
            }
            assets.push_back(std::move(asset));
            i += 3;
            continue;
        }
        if (args[i] != "--page") {
            error = "unknown argument " + args[i];
            return false;
        }
        if (!has(3)) {
            return false;
        }
        PageSpec page{args[i + 1], args[i + 2], args[i + 3], {}, {}, {}, {}};
        for (i += 4; i < args.size() && args[i] != "--file" && args[i] != "--page"; i += 2) {
            if (!has(1)) {
                return false;
            }
            if (args[i] == "--const") {
                // NAME=VALUE in one argument, so an empty value survives the build's lists.
                const auto equals = args[i + 1].find('=');
                if (equals == std::string::npos) {
                    error = "--const takes NAME=VALUE";
                    return false;
                }
                page.constants.emplace_back(args[i + 1].substr(0, equals), args[i + 1].substr(equals + 1));
            }
            else if (args[i] == "--icon") {
                page.iconPath = args[i + 1];
            }
            else if (args[i] == "--script") {
                page.scripts.push_back(args[i + 1]);
            }
            else if (args[i] == "--style") {
                page.styles.push_back(args[i + 1]);
            }
            else {
                error = "unknown argument " + args[i];
                return false;
            }
        }
        Asset asset{page.name, {}};
        if (!assemble(page, asset.bytes, error) || !writeIfChanged(page.outPath, asset.bytes, error)) {
            return false;
        }
        assets.push_back(std::move(asset));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::cerr << "usage: embed_assets OUT.cpp HEADER [--file NAME PATH]... "
                     "[--page NAME TEMPLATE OUT.html [--icon SVG] [--const NAME=VALUE]... [--script JS]... "
                     "[--style CSS]...]...\n";
        return 1;
    }
    std::vector<Asset> assets;
    Error error;
    if (!build(args, assets, error)) {
        std::cerr << "embed_assets: " << error << '\n';
        return 1;
    }
    std::ostringstream out;
    out << "// Generated by web/tools/embed_assets from the files under web/; edit those.\n";
    out << "#include \"" << args[1] << "\"\n\nnamespace orv::web {\n\n";
    for (const auto& asset : assets) {
        writeAsset(out, asset);
    }
    out << "} // namespace orv::web\n";
    if (!writeIfChanged(args[0], out.str(), error)) {
        std::cerr << "embed_assets: " << error << '\n';
        return 1;
    }
    return 0;
}
