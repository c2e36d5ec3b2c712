/*
 * Keeps one line on standard error up to date while bytes are worked through. Each update is
 * dropped until a second has passed since the first one, then until 0.2 seconds have passed since
 * the last draw; clearing wipes the line. The timing state is shared by both functions without a
 * lock, so calls must not overlap.
 */
#include "vevtool/progress_bar.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>


namespace {

constexpr double SHOW_AFTER_SECONDS = 1.0;
constexpr double REDRAW_SECONDS = 0.2;
constexpr int BAR_WIDTH = 30;

bool shown = false;
double started = -1;
double drawn_at = 0;

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "12.3 MiB" and the like.
void format_bytes(char* out, size_t size, double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        unit++;
    }
    std::snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

}  // namespace

void update_progress_bar(uint64_t done, uint64_t total, const std::string& member)
{
    double now = now_seconds();
    if (started < 0)
        started = now;
    if (now - started < SHOW_AFTER_SECONDS || now - drawn_at < REDRAW_SECONDS)
        return;
    drawn_at = now;
    char done_text[32], total_text[32], rate_text[32];
    format_bytes(done_text, sizeof done_text, static_cast<double>(done));
    format_bytes(total_text, sizeof total_text, static_cast<double>(total));
    // The return above guarantees at least a second of elapsed time, so this division has no zero
    // below it.
    format_bytes(rate_text, sizeof rate_text, static_cast<double>(done) / (now - started));
    char bar[BAR_WIDTH + 1];
    // 50 of 200 bytes fills 30 * 50 / 200 = 7 cells; an unknown or exceeded total fills none.
    int filled = total > 0 && done <= total ? static_cast<int>(BAR_WIDTH * done / total) : 0;
    for (int i = 0; i < BAR_WIDTH; i++)
        bar[i] = i < filled ? '#' : (total > 0 ? '.' : ' ');
    bar[BAR_WIDTH] = '\0';
    std::string shown_member = member.empty() ? "" : "  " + member;
    if (total > 0 && done > 0 && done <= total) {
        // Assumes the average rate so far: 25 of 100 bytes in 10 seconds leaves 10 * 75 / 25 = 30
        // seconds, shown as 0:30.
        const double left = (now - started) * static_cast<double>(total - done) / static_cast<double>(done);
        const long seconds = static_cast<long>(left + 0.5);
        std::fprintf(stderr, "\r[%s] %s of %s, %s/s, %ld:%02ld left%s\033[K", bar, done_text, total_text, rate_text,
                     seconds / 60, seconds % 60, shown_member.c_str());
    } else if (total > 0) {
        std::fprintf(stderr, "\r[%s] %s of %s, %s/s%s\033[K", bar, done_text, total_text, rate_text,
                     shown_member.c_str());
    } else {
        std::fprintf(stderr, "\r%s, %s/s%s\033[K", done_text, rate_text, shown_member.c_str());
    }
    std::fflush(stderr);
    shown = true;
}

void clear_progress_bar()
{
    if (!shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown = false;
    // The next update may redraw at once; started is kept, so the first second is not waited out
    // again.
    drawn_at = 0;
}
