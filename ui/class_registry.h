// The classes layout elements name: a process-wide singly linked list filled
// by static registration before the program starts, searched by exact name.
// Programs register their own dialog classes the same way and select them
// with the attribute "ui_class".
#pragma once

#include <QStringView>
#include <memory>

namespace ui {

class Box;

using BoxFactory = std::unique_ptr<Box> (*)();

struct ClassEntry {
    const char* name;
    BoxFactory factory;
    const ClassEntry* next;
};

// A static instance registers one class for as long as the program runs.
class ClassRegistration {
  public:
    ClassRegistration(const char* name, BoxFactory factory);
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

  private:
    ClassEntry entry_;
};

template <class T>
std::unique_ptr<Box> make_box() {
    return std::make_unique<T>();
}

// The factory of the class with that name, or null.
BoxFactory find_class(QStringView name);

}  // namespace ui
