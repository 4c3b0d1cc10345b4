// The folders of AppPaths that the launcher needs, as plain text. Standard library only and free
// of std::filesystem: the launcher compiles this file instead of AppPaths.cpp, whose filesystem
// paths would link the C++ locale machinery (and its start-up work) into every click. AppPaths
// answers from these same functions, so the two never differ.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "stores/Error.h"

namespace gw::AppPathsText {

// See AppPaths::home().
std::string home();

// See AppPaths::runtimeFallback().
std::string runtimeFallback();

// See AppPaths::runtime().
std::optional<std::string> runtime(Error* error, std::size_t entryNameLength);

// `folder` + "/" + `name`, without doubling a separator `folder` already ends with.
std::string joined(const std::string& folder, const std::string& name);

}  // namespace gw::AppPathsText
