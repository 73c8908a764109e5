// Interface query: a box answers for the extra interfaces it implements.
#pragma once

namespace ui {

class Query {
  public:
    virtual ~Query() = default;
    // The part of this object that implements the interface, or null.
    virtual Query* query(int interface_id) {
        (void)interface_id;
        return nullptr;
    }
};

// Base extended by one interface that query() answers for.
template <class Base, class Iface>
class Interface : public Base, public Iface {
  public:
    Query* query(int interface_id) override {
        if (interface_id == Iface::kInterfaceId) return static_cast<Iface*>(this);
        return Base::query(interface_id);
    }
};

template <class Iface, class Object>
Iface* query_interface(Object& object) {
    return static_cast<Iface*>(object.query(Iface::kInterfaceId));
}

}  // namespace ui
