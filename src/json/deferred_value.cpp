/*
 * Holds a ready value or checked JSON text in one state shared by copies, so the first read
 * through one copy parses for them all and drops the text.
 */
#include "json/deferred_value.hpp"

#include "json/reader.hpp"

namespace vantorel::json {

DeferredValue::DeferredValue(Value value) {
  auto state = std::make_shared<State>();
  state->value = std::move(value);
  state_ = std::move(state);
}

DeferredValue DeferredValue::from_checked_text(std::string text) {
  auto state = std::make_shared<State>();
  state->deferred = true;
  state->text = std::move(text);
  // Taken after the move: a short string's characters may lie inside the string object, so a view
  // of the argument would dangle.
  state->part = state->text;
  DeferredValue d;
  d.state_ = std::move(state);
  return d;
}

DeferredValue DeferredValue::from_checked_text(std::shared_ptr<const std::string> owner, std::string_view part) {
  auto state = std::make_shared<State>();
  state->deferred = true;
  state->owner = std::move(owner);
  state->part = part;
  DeferredValue d;
  d.state_ = std::move(state);
  return d;
}

const Value& DeferredValue::value() const {
  static const Value null;
  if (!state_) return null;
  const State& s = *state_;
  if (s.deferred) {
    std::call_once(s.built, [&s] {
      // The text was checked with the nesting limit of the text it came
      // from, which is at least as strict as a text of its own.
      auto parsed = parse(s.part);
      // A failed parse leaves the value null and is not retried.
      if (parsed) s.value = std::move(parsed).value();
      // Swapping frees the buffer, which clear() may keep; `part` dangles from here on, so
      // is_unbuilt() must guard it.
      std::string().swap(s.text);
      s.owner.reset();
    });
  }
  return s.value;
}

std::optional<std::string_view> DeferredValue::unbuilt_text() const {
  if (!is_unbuilt()) return std::nullopt;
  return state_->part;
}

bool DeferredValue::is_unbuilt() const { return state_ && state_->deferred && (!state_->text.empty() || state_->owner); }

}  // namespace vantorel::json
