// The month calendar grid of the skin's "calendar" command: one cell per day, seven columns,
// weeks beginning on Sunday or Monday, today's number in bold.
#pragma once

#include <span>
#include <string_view>

#include "graphics/drawing_style.h"
#include "graphics/image_loading.h"
#include "platform/clock.h"
#include "platform/gdi.h"

namespace bl {

enum class WeekStart { Sunday, Monday };

// Draws the month of months[monthIndex] (only its year and month count; a year of 0 means
// the current month of the clock's local time) as a grid whose first row starts at (x, y):
// cells of cellWidth × cellHeight, the 1st in the column of its weekday, later weeks from
// column 0 one cell height further down. Each cell gets the cell image (a device path; DrawImage
// in the style, nothing when it is missing) and its day number, centred in the target's font
// and text colour; today's number is drawn bold and the font is set back to regular after it.
// Returns 1; 0, drawing nothing, for an index outside the records or a record that names no
// calendar month.
int DrawMonthCalendar(DeviceContext& target, const ImageEnvironment& env, const Clock& clock,
                      std::span<const SYSTEMTIME> months, WeekStart weekStart, int monthIndex, int x,
                      int y, int cellWidth, int cellHeight, std::wstring_view cellImage,
                      DrawingStyle style);

}  // namespace bl
