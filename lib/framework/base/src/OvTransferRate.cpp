#include "OvTransferRate.h"

#include <cmath>
#include <sstream>

void formatTransferRate(uint32_t rate, OvString& text)
{
    const uint32_t kilobytes = rate >> 3;
    std::wostringstream os;
    if (kilobytes <= 1024) {
        os << kilobytes << L" KB/s";
    } else {
        const double megabytes = static_cast<double>(kilobytes) / 1024.0;
        // Two significant digits, never in exponent form: the stream's
        // shortest form writes 99.5 as "1e+02". From 10 on the figure is
        // rounded to two digits and written whole.
        if (megabytes < 9.95) {
            os.precision(2);
            os << megabytes;
        } else {
            const double unit = std::pow(10.0, std::floor(std::log10(megabytes)) - 1.0);
            os << static_cast<uint64_t>(std::llround(std::round(megabytes / unit) * unit));
        }
        os << L" MB/s";
    }
    text = os.str();
}
