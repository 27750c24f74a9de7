#pragma once
#include <vector>

class UniStringList;

// The display order of a sorted list view: the data rows (positions in the object's Items)
// sorted by their texts (UniString order: case-sensitive, by UTF-16 unit). Host's thread only.
class clsListViewSorter {
public:
    std::vector<unsigned> Order;
    // The texts being sorted; set by the caller only for the duration of Sort.
    UniStringList* List = nullptr;
    // Order becomes 0..count-1 of List, sorted; nothing without List.
    void Sort();
    // Row a's text before row b's; true without List.
    bool Compare(unsigned a, unsigned b) const;
    // The display position of a data row, -1 when it is not in Order.
    int FindRow(int dataRow) const;
};
