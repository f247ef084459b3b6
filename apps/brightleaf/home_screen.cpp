#include "home_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "graphics/colors.h"
#include "graphics/image_loading.h"
#include "platform/changed_bytes.h"
#include "platform/text.h"

namespace bl::cli {
namespace {

constexpr std::wstring_view kHomeClassName = L"DesktopExplorerWindow";
constexpr std::wstring_view kTodayKey = L"Software\\Microsoft\\Today";
constexpr std::wstring_view kWallpaperValue = L"Wall";

// System colour numbers the home screen uses.
constexpr int kColorActiveCaption = 2;
constexpr int kColorWindow = 5;
constexpr int kColorWindowText = 8;
constexpr int kColorCaptionText = 9;
constexpr int kColorHighlight = 13;
constexpr int kColorHighlightText = 14;

constexpr int kTitleMargin = 6;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A width or height the screen may have.
std::optional<int> ScreenDimension(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int value = ReadDecimalInt(Utf8ToWide(digits));
  if (value < 1 || value > 4096) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ScreenSize> ParseScreenSize(std::string_view text) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<int> width = ScreenDimension(text.substr(0, x));
  const std::optional<int> height = ScreenDimension(text.substr(x + 1));
  if (!width || !height || *height <= kTitleBarHeight) return std::nullopt;
  return ScreenSize{*width, *height};
}

HomeScreen::HomeScreen(const HomeScreenServices& services, ScreenSize screen)
    : services_(services), screen_(screen) {}

Expected<std::unique_ptr<HomeScreen>> HomeScreen::Create(const HomeScreenServices& services,
                                                         ScreenSize screen) {
  if (services.windows == nullptr) return Failure{"the home screen needs a window system"};
  std::unique_ptr<HomeScreen> home(new HomeScreen(services, screen));
  home->LoadWallpaper();

  CREATESTRUCT create;
  create.className = std::wstring(kHomeClassName);
  create.windowName = L"Desktop";
  create.style = WS_VISIBLE;
  create.cx = screen.width;
  create.cy = screen.height;
  HomeScreen* self = home.get();
  create.windowProc = [self](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return self->WindowProc(window, message, wParam, lParam);
  };
  home->window_ = services.windows->CreateWindow(create);
  if (home->window_ == kNoWindow) return Failure{"cannot make the home screen's window"};
  services.windows->SetTimer(home->window_, kClockTimerId, kClockTimerPeriod);
  return home;
}

HomeScreen::~HomeScreen() {
  if (window_ != kNoWindow) services_.windows->DestroyWindow(window_);
}

COLORREF HomeScreen::SystemColorNumber(int number) const {
  if (services_.registry == nullptr) return SystemColor(std::to_wstring(number), nullptr);
  // The mark is taken before the value: a change while it is read moves the mark again.
  const std::optional<RegistryChangeMark> mark = services_.registry->ChangeMark();
  if (!mark || mark != colorsMark_) {
    colors_.clear();
    colorsMark_ = mark;
  }
  if (const auto known = colors_.find(number); known != colors_.end()) return known->second;
  const COLORREF color = SystemColor(std::to_wstring(number), services_.registry);
  if (mark) colors_.emplace(number, color);
  return color;
}

// The work area's background, made once: system colour 5, the wallpaper over it from the
// top-left corner. A wallpaper that is missing or cannot be read leaves the plain colour.
void HomeScreen::LoadWallpaper() {
  const RECT work = WorkArea();
  const int width = work.right - work.left;
  const int height = work.bottom - work.top;
  background_ = CreateMemoryDC(services_.fonts);
  SelectObject(*background_, CreateCompatibleBitmap(*background_, width, height));
  FillRect(*background_, RECT{0, 0, width, height}, CreateSolidBrush(SystemColorNumber(kColorWindow)));

  if (services_.registry == nullptr || services_.files == nullptr) return;
  Expected<RegKey> key = services_.registry->OpenKey(Hive::CurrentUser, kTodayKey);
  if (!key) return;
  Expected<std::optional<RegValue>> value = services_.registry->ReadValue(*key, kWallpaperValue);
  if (!value || !value->has_value()) return;
  const std::wstring path = RegistryStringText((*value)->data);
  if (path.empty()) return;

  const ImageEnvironment images{services_.files, nullptr};
  const HBITMAP wallpaper = LoadImageFile(*background_, images, path, 0, 0);
  if (!wallpaper) return;
  const std::unique_ptr<DeviceContext> source = CreateCompatibleDC(background_.get());
  SelectObject(*source, wallpaper);
  BitBlt(*background_, 0, 0, wallpaper->Width(), wallpaper->Height(), *source, 0, 0, SRCCOPY);
}

LRESULT HomeScreen::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TODAYM_GETCOLOR:
      switch (wParam) {
        case TODAYCOLOR_TEXT: return static_cast<LRESULT>(SystemColorNumber(kColorWindowText));
        case TODAYCOLOR_HIGHLIGHT: return static_cast<LRESULT>(SystemColorNumber(kColorHighlight));
        case TODAYCOLOR_HIGHLIGHTEDTEXT:
          return static_cast<LRESULT>(SystemColorNumber(kColorHighlightText));
        default: return 0;
      }
    case TODAYM_DRAWWATERMARK:
      if (lParam == 0) return 0;
      return OnDrawWatermark(*reinterpret_cast<const TODAYDRAWWATERMARKINFO*>(lParam));
    case WM_PAINT:
      return OnPaint();
    case WM_ERASEBKGND:
      return 1;  // every paint covers the whole window
    case WM_TIMER: {
      const RECT title{0, 0, screen_.width, kTitleBarHeight};
      services_.windows->InvalidateRect(window, &title, false);
      return 0;
    }
    case WM_CLOSE:
      return 0;  // only wakes the window thread; the session decides when to stop
    default:
      return services_.windows->DefWindowProc(window, message, wParam, lParam);
  }
}

// The part of the background behind the item's rectangle: the item's place on the screen
// tells which part of the work area's background lies under it.
LRESULT HomeScreen::OnDrawWatermark(const TODAYDRAWWATERMARKINFO& info) const {
  if (info.hdc == nullptr) return 0;
  RECT place;
  if (!services_.windows->GetWindowRect(info.hwnd, place)) return 0;
  const RECT work = WorkArea();
  const int dx = place.left - work.left;
  const int dy = place.top - work.top;
  // The window colour shows where the background picture does not reach; where it covers the
  // whole rectangle, the copy alone paints every pixel.
  const Bitmap& picture = background_->CopyTarget();
  const bool covered = info.rc.left + dx >= 0 && info.rc.top + dy >= 0 &&
                       info.rc.right + dx <= picture.Width() && info.rc.bottom + dy <= picture.Height();
  const std::optional<COLORREF> fill =
      covered ? std::nullopt : std::optional<COLORREF>(SystemColorNumber(kColorWindow));

  // An item that asks again for the same part into the same bitmap, which nothing has drawn on
  // since this answer, holds it already (an item's work buffer between renders). Only a memory
  // context's compatible bitmap, untraced, qualifies: a section's pixels can be written without
  // the bitmap knowing, and a traced context records every drawing call.
  const HBITMAP& target = info.hdc->SelectedBitmap();
  const bool eligible = info.hdc->Kind() == DeviceContextKind::Memory && info.hdc->Trace() == nullptr &&
                        target && !target->DeviceIndependent();
  if (eligible && drawnWatermark_) {
    const DrawnWatermark& drawn = *drawnWatermark_;
    if (drawn.target.lock() == target && drawn.targetWrites == target->Writes() &&
        drawn.backgroundWrites == picture.Writes() && SameRect(drawn.rc, info.rc) && drawn.dx == dx &&
        drawn.dy == dy && drawn.fill == fill) {
      return 1;
    }
  }

  if (fill) FillRect(*info.hdc, info.rc, CreateSolidBrush(*fill));
  BitBlt(*info.hdc, info.rc.left, info.rc.top, info.rc.right - info.rc.left,
         info.rc.bottom - info.rc.top, *background_, info.rc.left + dx, info.rc.top + dy, SRCCOPY);
  if (eligible) {
    drawnWatermark_ = DrawnWatermark{target, target->Writes(), picture.Writes(), info.rc, dx, dy, fill};
  } else {
    drawnWatermark_.reset();
  }
  return 1;
}

void HomeScreen::DrawTitleBar(DeviceContext& dc) const {
  RECT bar{0, 0, screen_.width, kTitleBarHeight};
  FillRect(dc, bar, CreateSolidBrush(SystemColorNumber(kColorActiveCaption)));
  LOGFONT description;
  description.lfHeight = -13;
  description.lfWeight = FW_BOLD;
  CopyText(description.lfFaceName, L"Tahoma");
  const HFONT previous = SelectObject(dc, CreateFontIndirect(description));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, SystemColorNumber(kColorCaptionText));

  RECT text{kTitleMargin, 0, screen_.width - kTitleMargin, kTitleBarHeight};
  DrawText(dc, L"Start", text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (services_.clock != nullptr) {
    const SYSTEMTIME now = services_.clock->NowLocal();
    wchar_t clock[16];
    std::swprintf(clock, std::size(clock), L"%u:%02u", static_cast<unsigned>(now.wHour),
                  static_cast<unsigned>(now.wMinute));
    DrawText(dc, clock, text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  SelectObject(dc, previous);
}

// Only the parts the update area touches are drawn: the clock's minute repaints the title
// bar alone.
LRESULT HomeScreen::OnPaint() {
  PAINTSTRUCT paint;
  DeviceContext* dc = services_.windows->BeginPaint(window_, paint);
  if (dc == nullptr) return 0;
  const RECT& update = paint.rcPaint;
  if (update.top < kTitleBarHeight) DrawTitleBar(*dc);
  const RECT work = WorkArea();
  if (update.bottom > work.top) {
    BitBlt(*dc, work.left, work.top, work.right - work.left, work.bottom - work.top, *background_, 0,
           0, SRCCOPY);
  }
  services_.windows->EndPaint(window_, paint);
  return 0;
}

bool HomeScreen::LayOutItem(HWND item, TODAYLISTITEM& record) {
  if (item == kNoWindow) return false;
  if (services_.windows->SendMessage(item, WM_TODAYCUSTOM_QUERYREFRESHCACHE, 0,
                                     reinterpret_cast<LPARAM>(&record)) == 0) {
    return false;
  }
  const RECT work = WorkArea();
  services_.windows->MoveWindow(item, work.left, work.top, work.right - work.left,
                                static_cast<int>(record.cyp), true);
  return true;
}

namespace {

// Copies the part `area` (in target coordinates) of `source`, whose top-left corner lies at
// (x, y) on `target`, onto the target, clipped to both, row by row and only where the pixels
// differ. The runs of changed rows, each as wide as its rows' changes, are added to `changed`.
void CopyDifferences(Bitmap& target, int x, int y, const Bitmap& source, const RECT& area,
                     std::vector<RECT>& changed) {
  const int left = std::max({x, 0, area.left});
  const int top = std::max({y, 0, area.top});
  const int right = std::min({x + source.Width(), target.Width(), area.right});
  const int bottom = std::min({y + source.Height(), target.Height(), area.bottom});
  if (left >= right || top >= bottom) return;
  const auto start = static_cast<std::size_t>(left) * 3;
  const auto from = static_cast<std::size_t>(left - x) * 3;
  const auto bytes = static_cast<std::size_t>(right - left) * 3;
  const std::size_t before = changed.size();
  for (int row = top; row < bottom; ++row) {
    std::uint8_t* const kept = target.Row(row) + start;
    const std::uint8_t* const fresh = source.Row(row - y) + from;
    const ChangedBytes bytesChanged = CopyChangedBytes(kept, fresh, bytes);
    if (bytesChanged.first == bytesChanged.last) continue;
    const RECT span{left + static_cast<std::int32_t>(bytesChanged.first / 3), row,
                    left + static_cast<std::int32_t>((bytesChanged.last + 2) / 3), row + 1};
    if (changed.size() > before && changed.back().bottom == row) {
      RECT& run = changed.back();
      run = RECT{std::min(run.left, span.left), run.top, std::max(run.right, span.right), span.bottom};
    } else {
      changed.push_back(span);
    }
  }
}

}  // namespace

const Bitmap& HomeScreen::ComposeScreen(HWND item, std::vector<RECT>& changed) {
  WindowSystem& windows = *services_.windows;
  const std::uint64_t homeVersion = windows.SurfaceVersion(window_);
  const std::uint64_t itemVersion = windows.SurfaceVersion(item);
  RECT place{};
  HBITMAP surface = windows.GetWindowSurface(item);
  if (!surface || !windows.GetWindowRect(item, place)) {
    surface.reset();
    place = RECT{};
  }
  changed.clear();

  // The same windows at the same places: only the pixels of the windows whose surfaces changed
  // are looked at, the home screen's where the item does not cover it.
  const bool samePlaces = screenPicture_ && item == composedItem_ && SameRect(place, composedPlace_);
  HBITMAP home = homeVersion != composedHome_ ? windows.GetWindowSurface(window_) : nullptr;
  if (samePlaces && (homeVersion == composedHome_ || home)) {
    if (home) {
      const int width = screen_.width;
      const int height = screen_.height;
      const RECT covered = surface ? place : RECT{};
      CopyDifferences(*screenPicture_, 0, 0, *home, RECT{0, 0, width, covered.top}, changed);
      CopyDifferences(*screenPicture_, 0, 0, *home, RECT{0, covered.top, covered.left, covered.bottom}, changed);
      CopyDifferences(*screenPicture_, 0, 0, *home, RECT{covered.right, covered.top, width, covered.bottom}, changed);
      CopyDifferences(*screenPicture_, 0, 0, *home, RECT{0, std::max(covered.bottom, 0), width, height}, changed);
    }
    if (surface && itemVersion != composedItemVersion_) {
      // Only where the item's drawing changed its surface, when that is known (its paint
      // copies its picture), else the whole item.
      if (windows.TakeSurfaceDamage(item, itemDamage_)) {
        for (const RECT& area : itemDamage_) {
          CopyDifferences(*screenPicture_, place.left, place.top, *surface,
                          RECT{place.left + area.left, place.top + area.top, place.left + area.right,
                               place.top + area.bottom},
                          changed);
        }
      } else {
        CopyDifferences(*screenPicture_, place.left, place.top, *surface,
                        RECT{place.left, place.top, place.right, place.bottom}, changed);
      }
    }
    LimitAreas(changed, kMaxChangedAreas);
    composedHome_ = homeVersion;
    composedItemVersion_ = itemVersion;
    return *screenPicture_;
  }

  // Anything else: the whole screen again.
  if (!screenPicture_) {
    screenPicture_ = std::make_shared<Bitmap>(screen_.width, screen_.height, RowOrder::TopDown, false);
  }
  const std::unique_ptr<DeviceContext> screen = CreateMemoryDC(nullptr);
  SelectObject(*screen, screenPicture_);
  const std::unique_ptr<DeviceContext> source = CreateMemoryDC(nullptr);
  if (!home) home = windows.GetWindowSurface(window_);
  if (home) {
    SelectObject(*source, home);
    BitBlt(*screen, 0, 0, screen_.width, screen_.height, *source, 0, 0, SRCCOPY);
  }
  if (surface) {
    // The item's changes so far are in this copy; the next composition counts from here.
    windows.TakeSurfaceDamage(item, itemDamage_);
    SelectObject(*source, surface);
    BitBlt(*screen, place.left, place.top, surface->Width(), surface->Height(), *source, 0, 0, SRCCOPY);
  }
  composedHome_ = homeVersion;
  composedItemVersion_ = itemVersion;
  composedItem_ = item;
  composedPlace_ = place;
  changed.assign(1, RECT{0, 0, screen_.width, screen_.height});
  return *screenPicture_;
}

}  // namespace bl::cli
