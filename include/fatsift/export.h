// Marks the classes and functions that libfatsift.so exports; everything else is hidden.
#pragma once

#define FATSIFT_API __attribute__((visibility("default")))
