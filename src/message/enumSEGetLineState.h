#pragma once

// The states of the message's line generator: each state serves one kind of line of the outgoing
// message. seNotStarted makes the next call build the message's structure; seEnd serves the end line
// "." for good.
enum enumSEGetLineState : int {
    seNotStarted = 0,
    seHeaders = 1,
    seMixedHeader = 2,
    seRelatedHeader = 3,
    seAlternativeHeader = 4,
    sePreamble = 5,
    seMixedBoundary = 6,
    seRelatedBoundary = 7,
    seAlternativeBoundary = 8,
    seTextPartHeaders = 9,
    seTextHeader = 10,
    seTextBody = 11,
    seTextFooter = 12,
    seTextRelated = 13,
    seHTMLPartHeaders = 14,
    seHTMLHeader = 15,
    seHTMLBody = 16,
    seHTMLFooter = 17,
    seHTMLRelated = 18,
    seAttachmentHeaders = 19,
    seAttachmentData = 20,
    seImageHeaders = 21,
    seImageData = 22,
    seAlternativeEnd = 23,
    seRelatedEnd = 24,
    seMixedEnd = 25,
    seEnd = 26,
};
