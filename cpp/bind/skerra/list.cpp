// src.skerra.list: SingleLinkList, the ordered entry container of a jump table.
//
// Despite the name it keeps its elements in one Python list (`_data`); every operation is one
// step on that list, with the list's own errors.
#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::skerra {

namespace {

struct Node {
    nb::object item;
    nb::object next = nb::none();

    template <class F>
    void for_each_object(F&& visit) {
        visit(item);
        visit(next);
    }
};

struct SingleLinkList {
    nb::object data = nb::list();
    nb::object head = nb::none();

    PyObject* list() const { return data.ptr(); }

    template <class F>
    void for_each_object(F&& visit) {
        visit(data);
        visit(head);
    }

    nb::object get(nb::handle index) const { return data[index]; }
    void set(nb::handle index, nb::handle value) { data[index] = value; }
    Py_ssize_t length() const { return static_cast<Py_ssize_t>(nb::len(data)); }
    nb::object call(const char* method, nb::handle a) { return data.attr(method)(a); }
    nb::object call(const char* method, nb::handle a, nb::handle b) { return data.attr(method)(a, b); }
};

// The walk of items(): takes the list on the first step and compares the position with the
// list's length at every step, so elements appended during the walk are yielded too.
struct ItemsWalk {
    nb::object owner;  // the SingleLinkList
    nb::object data;   // taken on the first request
    Py_ssize_t position = 0;
    bool started = false;
    bool finished = false;

    nb::object next() {
        if (finished) throw nb::stop_iteration();
        if (!started) {
            data = nb::borrow(nb::inst_ptr<SingleLinkList>(owner)->data);
            started = true;
        }
        const Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(data));
        if (position >= n) {
            finished = true;
            data.reset();
            throw nb::stop_iteration();
        }
        return data[nb::int_(position++)];
    }
};

}  // namespace

SRC_MODULE(list, m) {
    nb::class_<Node>(m, "Node", nb::dynamic_attr(), nb::type_slots(gc_slots<Node>()), "单链表节点")
        .def(
            "__init__", [](Node* self, nb::object item) { new (self) Node{std::move(item)}; }, nb::arg("item").none(),
            "初始化链表")
        .def_rw("item", &Node::item, any_value())
        .def_rw("next", &Node::next, any_value());

    nb::class_<ItemsWalk>(m, "_ItemsWalk")
        .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__next__", &ItemsWalk::next);

    nb::class_<SingleLinkList>(m, "SingleLinkList", nb::dynamic_attr(),
                                nb::type_slots(gc_slots<SingleLinkList>()), "单链表")
        .def(
            "__init__", [](SingleLinkList* self) { new (self) SingleLinkList(); }, "初始化链表")
        .def_rw("_data", &SingleLinkList::data, any_value())
        .def_rw("_head", &SingleLinkList::head, any_value())
        .def("__getitem__", &SingleLinkList::get, nb::arg("index").none())
        .def("__setitem__", &SingleLinkList::set, nb::arg("index").none(), nb::arg("value").none())
        .def("length", &SingleLinkList::length)
        .def("items", [](nb::handle self) { return ItemsWalk{nb::borrow(self)}; })
        .def("empty", [](const SingleLinkList& l) { return l.length() == 0; })
        // add and append go through the list's own insert and length, so a subclass that
        // overrides them is honoured.
        .def(
            "add", [](nb::handle self, nb::handle item) { self.attr("insert")(0, item); }, nb::arg("item").none())
        .def(
            "append",
            [](nb::handle self, nb::handle item) {
                SingleLinkList& l = nb::cast<SingleLinkList&>(self);
                if (PyList_Check(l.list())) {
                    checked_status(PyList_Append(l.list(), item.ptr()));
                } else {
                    l.call("append", item);
                }
                return self.attr("length")() - nb::int_(1);
            },
            nb::arg("item").none())
        .def(
            "insert", [](SingleLinkList& l, nb::handle index, nb::handle item) { l.call("insert", index, item); },
            nb::arg("index").none(), nb::arg("item").none())
        .def(
            "remove", [](SingleLinkList& l, nb::handle index) { return l.call("pop", index); }, nb::arg("index").none())
        .def("view", &SingleLinkList::get, nb::arg("index").none());
}

}  // namespace src::bind::skerra
