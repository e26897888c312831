// src.skerra.list: SingleLinkList, the ordered entry container of a jump table.
//
// Despite the name it keeps its elements in one Python list (`_data`); every operation is one
// step on that list, with the list's own errors.
#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::skerra {

namespace {

// Script state throughout: every member below is a plain attribute a script may replace whenever its
// code runs (an index's __index__, an item's comparison), so each is read held before such a call.
struct Node {
    ScriptSlot item;
    ScriptSlot next = nb::none();

    template <class F>
    void for_each_object(F&& visit) {
        visit(item);
        visit(next);
    }
};

struct SingleLinkList {
    ScriptSlot data = nb::list();
    ScriptSlot head = nb::none();

    template <class F>
    void for_each_object(F&& visit) {
        visit(data);
        visit(head);
    }

    // The list held for each step: the list's own code runs the index's __index__ (and the item's
    // __eq__), which may put another list in `_data` while the step still works on this one.
    nb::object get(nb::handle index) const { return data.get()[index]; }
    void set(nb::handle index, nb::handle value) { data.get()[index] = value; }
    std::size_t length() const { return nb::len(data.get()); }
    nb::object call(const char* method, nb::handle a) { return data.get().attr(method)(a); }
    nb::object call(const char* method, nb::handle a, nb::handle b) { return data.get().attr(method)(a, b); }
};

// The walk of items(): takes the list on the first step and compares the position with the
// list's length at every step, so elements appended during the walk are yielded too.
struct ItemsWalk {
    nb::object owner;  // the SingleLinkList
    nb::object data;   // taken on the first request
    std::size_t position = 0;
    bool started = false;
    bool finished = false;

    nb::object next() {
        if (finished) throw nb::stop_iteration();
        if (!started) {
            data = nb::inst_ptr<SingleLinkList>(owner)->data.get();
            started = true;
        }
        if (position >= nb::len(data)) {
            finished = true;
            data.reset();
            throw nb::stop_iteration();
        }
        return data[nb::int_(position++)];
    }
};

void bind_node(nb::module_& m) {
    // The class texts "单链表节点" and "单链表" are the ones this container has always carried.
    nb::class_<Node>(m, "Node", nb::dynamic_attr(), nb::type_slots(gc_slots<Node>()), "单链表节点")
        .def(
            "__init__", [](Node* self, nb::object item) { new (self) Node{std::move(item)}; }, nb::arg("item").none(),
            nb::sig("def __init__(self, item: object) -> None"),
            "Make a node holding `item`, with `next` set to None.\n\n"
            "Args:\n"
            "    item: any object, held by reference.\n\n"
            "初始化链表")
        .def_rw("item", &Node::item, any_value(), "The object the node holds.")
        .def_rw("next", &Node::next, any_value(), "The following node; None when there is none.");
}

void bind_list(nb::module_& m) {
    nb::class_<ItemsWalk>(m, "_ItemsWalk")
        .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__next__", &ItemsWalk::next);

    nb::class_<SingleLinkList>(m, "SingleLinkList", nb::dynamic_attr(),
                                nb::type_slots(gc_slots<SingleLinkList>()), "单链表")
        .def(
            "__init__", [](SingleLinkList* self) { new (self) SingleLinkList(); },
            "Make an empty list.\n\n初始化链表")
        .def_rw("_data", &SingleLinkList::data, any_value())
        .def_rw("_head", &SingleLinkList::head, any_value())
        .def("__getitem__", &SingleLinkList::get, nb::arg("index").none(),
             nb::sig("def __getitem__(self, index: int | slice) -> object"),
             "The element at `index` (negative counts from the end), or a plain list for a slice.\n\n"
             "Raises:\n"
             "    IndexError: when `index` lies outside the list.")
        .def("__setitem__", &SingleLinkList::set, nb::arg("index").none(), nb::arg("value").none(),
             nb::sig("def __setitem__(self, index: int | slice, value: object) -> None"),
             "Replace the element at `index` (or the elements of a slice) by `value`.\n\n"
             "Raises:\n"
             "    IndexError: when `index` lies outside the list.")
        .def("length", &SingleLinkList::length, "The number of elements.")
        .def("items", [](nb::handle self) { return ItemsWalk{nb::borrow(self), nb::object()}; },
             nb::sig("def items(self) -> typing.Iterator[object]"),
             "Iterate over the elements from position 0 upward.\n\n"
             "The walk compares its position with the length at every step, so an element appended during "
             "the walk is yielded too.")
        .def("empty", [](const SingleLinkList& l) { return l.length() == 0; },
             "True when the list holds no element (it does not clear the list).")
        // add and append go through the list's own insert and length, so a subclass that
        // overrides them is honoured.
        .def(
            "add", [](nb::handle self, nb::handle item) { self.attr("insert")(0, item); }, nb::arg("item").none(),
            nb::sig("def add(self, item: object) -> None"),
            "Put `item` in front, at position 0; the others move up one position.")
        .def(
            "append",
            [](nb::handle self, nb::handle item) {
                SingleLinkList& l = nb::cast<SingleLinkList&>(self);
                const nb::object data = l.data.get();
                if (nb::isinstance<nb::list>(data)) {
                    nb::borrow<nb::list>(data).append(item);
                } else {
                    l.call("append", item);
                }
                return self.attr("length")() - nb::int_(1);
            },
            nb::arg("item").none(), nb::sig("def append(self, item: object) -> int"),
            "Put `item` at the end.\n\n"
            "Returns:\n"
            "    int: the position of the new element (the new length minus 1).")
        .def(
            "insert", [](SingleLinkList& l, nb::handle index, nb::handle item) { l.call("insert", index, item); },
            nb::arg("index").none(), nb::arg("item").none(),
            nb::sig("def insert(self, index: int, item: object) -> None"),
            "Put `item` before the element at `index`.\n\n"
            "A position at or past the end appends; a negative one counts from the end and stops at the "
            "front. Never raises IndexError.")
        .def(
            "remove", [](SingleLinkList& l, nb::handle index) { return l.call("pop", index); }, nb::arg("index").none(),
            nb::sig("def remove(self, index: int) -> object"),
            "Take the element at `index` out; the later ones move down one position.\n\n"
            "Returns:\n"
            "    the element removed.\n"
            "Raises:\n"
            "    IndexError: when `index` lies outside the list (an empty list included).")
        .def("view", &SingleLinkList::get, nb::arg("index").none(),
             nb::sig("def view(self, index: int | slice) -> object"),
             "The stored element at `index` itself, as the subscript read gives it.\n\n"
             "Raises:\n"
             "    IndexError: when `index` lies outside the list.");
}

}  // namespace

SRC_MODULE(list, m) {
    m.doc() =
        "The ordered entry container of a jump table.\n\n"
        "SingleLinkList keeps its elements in one plain list (`_data`) and is addressed by position; "
        "every operation is one step on that list and raises that list's own errors. Node is a bare "
        "node record that nothing else uses.";
    bind_node(m);
    bind_list(m);
}

}  // namespace src::bind::skerra
