#include "OvTransferRate.h"

#include <sstream>

void formatTransferRate(uint32_t rate, OvString& text)
{
    const uint32_t kilobytes = rate >> 3;
    std::wostringstream os;
    if (kilobytes <= 1024) {
        os << kilobytes << L" KB/s";
    } else {
        os.precision(2);
        os << static_cast<double>(kilobytes) / 1024.0 << L" MB/s";
    }
    text = os.str();
}
