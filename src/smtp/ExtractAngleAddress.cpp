#include "smtp/ExtractAngleAddress.h"

std::string TrimControlAndBlank(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    return text.substr(first, last - first);
}

std::string ExtractAngleAddress(const std::string& text) {
    const std::string s = TrimControlAndBlank(text);
    if (s.empty()) return s;
    const std::size_t open = s.find('<');
    if (open == std::string::npos) return s;
    std::size_t close = s.find('>');
    if (close == std::string::npos) close = s.size();
    if (close <= open + 1) return std::string();
    return s.substr(open + 1, close - open - 1);
}
