// The syntax tree written out as S-expressions, for tests and debugging.
#pragma once

#include <string>

#include "engine/syntax/ast.h"

namespace sumra {

// A compact S-expression of a tree, for tests and debugging:
//   1 + 2 * 3            (+ 1 (* 2 3))
//   f(x, "a")            (f x "a")
//   p::X / p::total(2)   (:: p x/X) / (::total p 2)
//   |a: int, b| a        (lambda (a:int b) a)
//   match x { 1 => 2 }   (match x (1 => 2))
//   Point { x: 1 }       (new Point (x 1))
//   let mut x = 1        (let mut x 1)
// Ints print as digits, texts and chars quoted, booleans as true/false; other literals as
// type:payload (decimal:1.50, currency:12.50, date:2024-02-29, duration:14mo,0d,5400s...).
// With positions, each node's head gets "@offset": (+@2 1@0 2@4).
std::string to_sexpr(const Node& node, bool with_positions = false);
std::string to_sexpr(const Statement& statement, bool with_positions = false);

}  // namespace sumra
