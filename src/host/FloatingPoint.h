#pragma once

// Masks all floating-point exceptions on the calling thread (invalid operation, denormal operand,
// division by zero, overflow, underflow, inexact), so that none is raised as a signal; threads the
// calling thread starts afterwards inherit the masks. Changes nothing when they are masked already.
// Any thread.
void MaskFloatingPointExceptions();

// Whether every floating-point exception is masked on the calling thread.
bool FloatingPointExceptionsMasked();
