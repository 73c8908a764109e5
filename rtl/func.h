// A type-erased callable owned by pointer: the callbacks of repository walks.
// Two implementations: TFunc holds a lambda (or any function object),
// ClassFunc a member function and the object to call it on.
#pragma once

#include <type_traits>
#include <utility>

namespace rtl {
namespace hide {

template <class R, class... A>
class FuncBase {
  public:
    virtual void destroy() = 0;       // slot 0
    virtual R invoke(A... args) = 0;  // slot 1

  protected:
    ~FuncBase() = default;
};

template <class F, class R, class... A>
class TFunc final : public FuncBase<R, A...> {
  public:
    explicit TFunc(F f) : f_(std::move(f)) {}
    void destroy() override { delete this; }
    R invoke(A... args) override { return f_(std::forward<A>(args)...); }

  private:
    F f_;
};

template <class C, class R, class... A>
class ClassFunc final : public FuncBase<R, A...> {
  public:
    ClassFunc(C* object, R (C::*method)(A...)) : object_(object), method_(method) {}
    void destroy() override { delete this; }
    R invoke(A... args) override { return (object_->*method_)(std::forward<A>(args)...); }

  private:
    C* object_;
    R (C::*method_)(A...);
};

}  // namespace hide

template <class Signature>
class Func;

template <class R, class... A>
class Func<R(A...)> {
  public:
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Func>) Func(F f)
        : impl_(new hide::TFunc<F, R, A...>(std::move(f))) {}

    template <class C>
    Func(C* object, R (C::*method)(A...))
        : impl_(new hide::ClassFunc<C, R, A...>(object, method)) {}

    Func(Func&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}
    Func& operator=(Func&& other) noexcept {
        std::swap(impl_, other.impl_);
        return *this;
    }
    Func(const Func&) = delete;
    Func& operator=(const Func&) = delete;
    ~Func() {
        if (impl_) impl_->destroy();
    }

    R operator()(A... args) const { return impl_->invoke(std::forward<A>(args)...); }

  private:
    hide::FuncBase<R, A...>* impl_;
};

}  // namespace rtl
