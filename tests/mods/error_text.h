#pragma once
// What a store operation threw, as text a test compares in one expectation.

#include <exception>
#include <string>

#include "mods/install_error.h"

namespace plexo::testing {

// "" when `fn` returns, else the text of the exception it throws.
template <typename Fn>
std::string error_of(Fn&& fn) {
    try {
        fn();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// "" when `fn` returns, "<code>:<message>" for an InstallError, "(other) <text>" for any other exception.
template <typename Fn>
std::string install_error_of(Fn&& fn) {
    try {
        fn();
        return "";
    } catch (const plexo::mods::InstallError& e) {
        return std::to_string(e.code()) + ":" + e.what();
    } catch (const std::exception& e) {
        return std::string("(other) ") + e.what();
    }
}

}  // namespace plexo::testing
