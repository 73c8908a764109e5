// A typed attribute value. A value is read back only as the type it was stored with.
#pragma once

#include <memory>
#include <typeinfo>
#include <utility>

namespace ui {

class Any {
  public:
    class Holder {
      public:
        virtual ~Holder() = default;
        virtual const std::type_info& type() const = 0;
    };

    template <class T>
    class THolder final : public Holder {
      public:
        explicit THolder(T v) : value(std::move(v)) {}
        const std::type_info& type() const override { return typeid(T); }
        T value;
    };

    Any() = default;

    template <class T>
    static Any of(T value) {
        Any any;
        any.holder_ = std::make_unique<THolder<T>>(std::move(value));
        return any;
    }

    bool empty() const { return !holder_; }

    template <class T>
    const T* get() const {
        if (!holder_ || holder_->type() != typeid(T)) return nullptr;
        return &static_cast<const THolder<T>*>(holder_.get())->value;
    }

  private:
    std::unique_ptr<Holder> holder_;
};

}  // namespace ui
