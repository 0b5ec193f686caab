#pragma once
// A visitor made of several lambdas, for std::visit over a variant's alternatives.

namespace tolva {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

// Spelled out for compilers that do not deduce aggregate template arguments yet.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace tolva
