#pragma once

// Shared inputs of the XLSX tests and a way to read a written package back.

#include "exports/xlsx_workbook.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orv::test {

// The entries of a package file by name; `error` gets libzip's complaint.
std::map<std::string, std::string> unzipFile(const std::filesystem::path& file, std::string& error);

// `count` repetitions of `unit`, which must be one character.
std::string repeated(std::string_view unit, std::size_t count);

// Two pages for the flat export: a title of 40 characters, a description of
// 100, every page with fewer than 10 links, one without a canonical, the
// content types "text/html; charset=utf-8" and ";x", a Cyrillic title of five
// letters and a line feed in an H1.
std::vector<PageResult> flatFixturePages();

// An audit whose internal pages cover the workbook's sheet rules; with
// `externalAndRedirects` it also has an external page and a redirect issue.
auditWorkbookData ruleFixture(bool externalAndRedirects);

// A page with only a URL, a status and a title of its own, so that it lands on
// no text sheet unless a test changes it.
PageResult plainPage(std::string url, std::int64_t status);

} // namespace orv::test
