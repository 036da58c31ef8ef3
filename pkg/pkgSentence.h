// The one sentence formatter of the package library (private to pkg/): every
// module's `fail` is this or hands its arguments here, so all of them cut,
// terminate and treat a failed format alike.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Formats one sentence into buf: cut to size and always terminated; a format
// that fails leaves "" rather than whatever the buffer held. Nothing is
// written for a null buffer or a size of 0.
void pkgSentenceFormat(char *buf, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

namespace pkgsentence {
// The fail of a module whose functions report into the caller's error buffer:
// formats the sentence there and returns false. A module takes it with one
// line, `using pkgsentence::fail;`, in its anonymous namespace.
bool fail(char *err, size_t errSize, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The end of a sentence about a failed write: " (is the disk full?)" when it
// is (or no reason is known), else ": " and the reason, so that a broken disk
// does not send the user to free space.
std::string whyUnwritten(int error);
} // namespace pkgsentence
