import pytest

from src.skerra.list import Node, SingleLinkList


def make(*items):
    lst = SingleLinkList()
    for item in items:
        lst.append(item)
    return lst


def contents(lst):
    return list(lst.items())


def test_new_list():
    lst = SingleLinkList()
    assert lst.length() == 0 and lst.empty() is True and contents(lst) == []
    assert lst._head is None and lst._data == []
    for op in (lambda: lst.view(0), lambda: lst[0], lambda: lst.remove(0)):
        with pytest.raises(IndexError):
            op()


@pytest.mark.parametrize("op,result,expected", [
    (lambda l: l.append("d"), 3, ["a", "b", "c", "d"]),
    (lambda l: l.add("d"), None, ["d", "a", "b", "c"]),
    (lambda l: l.insert(10, "d"), None, ["a", "b", "c", "d"]),
    (lambda l: l.insert(-1, "d"), None, ["a", "b", "d", "c"]),
    (lambda l: l.insert(-10, "d"), None, ["d", "a", "b", "c"]),
    (lambda l: l.remove(-1), "c", ["a", "b"]),
    (lambda l: l.view(-1), "c", ["a", "b", "c"]),
    (lambda l: l.__setitem__(1, "x"), None, ["a", "x", "c"]),
    (lambda l: l.empty(), False, ["a", "b", "c"]),
])
def test_operations(op, result, expected):
    lst = make("a", "b", "c")
    assert op(lst) == result
    assert contents(lst) == expected and lst.length() == len(expected)


def test_errors_leave_list_unchanged():
    lst = make("a", "b", "c")
    with pytest.raises(IndexError):
        lst.remove(5)
    with pytest.raises(TypeError):
        lst.remove(slice(0, 1))
    with pytest.raises(TypeError):
        lst.insert("0", "x")
    assert contents(lst) == ["a", "b", "c"]


@pytest.mark.parametrize("index", [(), (1,), (0, 1), [0]])
def test_sequence_index_is_refused_whole(index, board_config):
    """A tuple is one argument, never the argument list: nothing is removed."""
    from src.skerra.skerra import Skerra

    lst = make("a", "b", "c")
    with pytest.raises(TypeError):
        lst.remove(index)
    assert contents(lst) == ["a", "b", "c"]
    board_config.configure(max_jt_index=255)
    table = Skerra(logger=None)
    for entry in (b"1" * 9, b"2" * 9):
        table.append(entry)
    with pytest.raises(TypeError):
        table.remove(index)
    assert table.length() == 2


def test_add_and_append_use_the_lists_own_insert_and_length():
    class Counting(SingleLinkList):
        def insert(self, index, item):
            self.calls.append(("insert", index))
            super().insert(index, item)

        def length(self):
            self.calls.append("length")
            return super().length() + 10

    lst = Counting()
    lst.calls = []
    assert lst.add("a") is None and lst.append("b") == 11
    assert lst.calls == [("insert", 0), "length"] and contents(lst) == ["a", "b"]


def test_elements_by_reference_and_slices():
    entry = bytearray(9)
    lst = make(entry, None, entry)
    lst.view(0)[0] = 7
    assert lst[2][0] == 7 and lst[1] is None
    part = lst[0:2]
    assert type(part) is list and len(part) == 2
    part.append(1)
    assert lst.length() == 3
    lst[0:2] = ["p", "q", "r"]
    assert contents(lst) == ["p", "q", "r", entry]


def test_walk_sees_appends_and_starts_lazily():
    lst = make(1, 2)
    walk = lst.items()
    lst.append(3)  # before the first step: still part of the walk
    seen = []
    for item in walk:
        seen.append(item)
        if item == 1:
            lst.append(4)
    assert seen == [1, 2, 3, 4]


def test_node_and_docs():
    node = Node(item=5)
    assert node.item == 5 and node.next is None
    assert Node.__doc__ == "单链表节点" and SingleLinkList.__doc__ == "单链表"
    assert "初始化链表" in SingleLinkList.__init__.__doc__ and "初始化链表" in Node.__init__.__doc__
    with pytest.raises(TypeError):
        SingleLinkList().append()
