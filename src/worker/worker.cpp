/*
 * Turns an exception that escaped a worker's body into text, and starts the worker threads.
 * report_panic runs on the failing thread, prints the place and message at once and keeps the
 * exception in the payload. panic_text reads the message from that payload again after the join,
 * so both go through payload_message, each with its own fallback.
 */
#include "worker/worker.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "base/console.hpp"
#include "base/debug_form.hpp"

namespace tolva {
namespace {

// The message of a payload that carries one: a Panic, any std::exception, or a thrown text.
std::optional<std::string> payload_message(const std::exception_ptr& exception) {
  // Rethrowing a null pointer is undefined, and the payload an OutcomeSlot starts with holds one.
  if (!exception) return std::nullopt;
  try {
    // An exception_ptr cannot be inspected directly; the handlers below sort the exception by
    // type. A Panic is a std::runtime_error, so it lands in the first.
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const char* text) {
    return std::string(text);
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

// Needs a non-null exception, as it rethrows without a check.
std::string where_raised(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const Panic& panic) {
    const auto& where = panic.where();
    return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
  } catch (...) {
    // Only a Panic knows its place; for anything else name the thrown type.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "an unknown place";
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string text = fmt::format("an unknown place (exception of type {})",
                                   status == 0 && name ? name : type->name());
    // __cxa_demangle allocates with malloc. `text` already has its own copy, and freeing null
    // after a failed demangling does nothing.
    std::free(name);
    return text;
  }
}

}  // namespace

std::string panic_text(const FailurePayload& payload) {
  return fmt::format("panic from thread: [exception]: [{}]",
                     payload_message(payload.exception).value_or("???"));
}

std::string join_panic_debug(const std::string& join_error_str) {
  return debug_form::Record("JoinPanic")
      .field("join_error_str", debug_form::quoted(join_error_str))
      .field("join_error", "Any")
      .finish();
}

namespace detail {

FailurePayload report_panic(std::exception_ptr exception) {
  console::err("thread '<unnamed>' panicked at {}:\n{}", where_raised(exception),
               payload_message(exception).value_or("(a failure without a message)"));
  return FailurePayload{std::move(exception)};
}

std::thread spawn_or_die(std::move_only_function<void()> run) {
  try {
    return std::thread(std::move(run));
  } catch (const std::system_error& error) {
    console::err("failed to spawn thread: {}", error.what());
    // Ends the whole process, so a caller only ever gets back a started thread.
    std::exit(101);
  }
}

}  // namespace detail
}  // namespace tolva
