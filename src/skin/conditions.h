// The conditions of the skin's "if" line.
#pragma once

#include "skin/command_table.h"
#include "skin/render_context.h"

namespace bl {

// Evaluates the condition of an "if" line: `args` is the line after "if" (the condition word
// and its arguments), inside a buffer ending at `lineEnd`. An unknown condition word is
// false, and so is a condition naming a variable outside 0..29 or a region outside 0..19.
bool EvaluateCondition(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

}  // namespace bl
