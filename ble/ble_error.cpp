// Texts of the bridge program's errors. The diagnostic forms follow one
// scheme: a message in quotes, a JSON error with its place, the others in a
// short record form; every text stays on one line.
#include "ble/ble_error.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "xrn-engine/utf8_text.h"

namespace xrn::ble {
namespace {

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string display_text(const BleError& error) {
  switch (error.kind) {
    case BleErrorKind::Json: {
      char place[64];
      std::snprintf(place, sizeof place, " at line %zu column %zu", error.line, error.column);
      return error.message + place;
    }
    case BleErrorKind::Os: {
      char code[32];
      std::snprintf(code, sizeof code, " (os error %d)", error.code);
      return error.message + code;
    }
    case BleErrorKind::Facility:
      if (error.message.empty()) return error.name;
      return error.message;
    default:
      return error.message;
  }
}

}  // namespace

BleError ble_message(std::string text) {
  BleError e;
  e.kind = BleErrorKind::Message;
  e.message = std::move(text);
  return e;
}

BleError ble_json_error(std::string message, std::size_t line, std::size_t column) {
  BleError e;
  e.kind = BleErrorKind::Json;
  e.message = std::move(message);
  e.line = line;
  e.column = column;
  return e;
}

BleError ble_os_error(int err) {
  BleError e;
  e.kind = BleErrorKind::Os;
  e.code = err;
  e.message = std::strerror(err);
  return e;
}

BleError ble_timeout() {
  BleError e;
  e.kind = BleErrorKind::Timeout;
  e.message = "deadline has elapsed";
  return e;
}

BleError ble_facility_error(std::string name, std::string message) {
  BleError e;
  e.kind = BleErrorKind::Facility;
  e.name = one_line(std::move(name));
  e.message = one_line(std::move(message));
  return e;
}

BleError ble_cancelled() {
  BleError e;
  e.kind = BleErrorKind::Cancelled;
  e.message = "cancelled";
  return e;
}

BleError ble_prefixed(std::string_view prefix, const BleError& inner) {
  return ble_message(std::string(prefix) + ble_display(inner));
}

std::string ble_display(const BleError& error) { return one_line(display_text(error)); }

std::string ble_diagnostic(const BleError& error) {
  switch (error.kind) {
    case BleErrorKind::Message:
    case BleErrorKind::Cancelled:
      return ble_quoted(error.message);
    case BleErrorKind::Json: {
      char place[80];
      std::snprintf(place, sizeof place, ", line: %zu, column: %zu)", error.line, error.column);
      return "Error(" + ble_quoted(error.message) + place;
    }
    case BleErrorKind::Os: {
      char code[48];
      std::snprintf(code, sizeof code, "Os { code: %d, message: ", error.code);
      return code + ble_quoted(error.message) + " }";
    }
    case BleErrorKind::Timeout:
      return "Elapsed(())";
    case BleErrorKind::Facility:
      return "Bluetooth { name: " + ble_quoted(error.name) + ", message: " + ble_quoted(error.message) + " }";
  }
  return ble_quoted(error.message);
}

std::string ble_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = utf8_next(text, i);
    const char32_t c = step.kind == Utf8StepKind::Char ? step.code_point : kReplacementChar;
    i += step.length;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (unicode_control(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      utf8_append(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace xrn::ble
