// The calendar command family: "outlook" (the appointment and task list), "calendarheader"
// and "calendar" (month grids).
#pragma once

#include <span>

#include "pim/pim_environment.h"
#include "skin/command_table.h"
#include "skin/render_context.h"

namespace bl {

// What the appointment and task list needs of a render: the configuration, clock, locale,
// token splitter, date formatter, image folders and drawing style of the render's state.
PimEnvironment PimEnvironmentOf(RenderContext& context);

}  // namespace bl
