"""
The ordered entry container of a jump table.

SingleLinkList keeps its elements in one plain list (`_data`) and is addressed by position; every operation is one step on that list and raises that list's own errors. Node is a bare node record that nothing else uses.
"""

from collections.abc import Iterator


class Node:
    """单链表节点"""

    def __init__(self, item: object) -> None:
        """
        Make a node holding `item`, with `next` set to None.

        Args:
            item: any object, held by reference.

        初始化链表
        """

    @property
    def item(self) -> object:
        """The object the node holds."""

    @item.setter
    def item(self, value: object | None) -> None: ...

    @property
    def next(self) -> object:
        """The following node; None when there is none."""

    @next.setter
    def next(self, value: object | None) -> None: ...

class _ItemsWalk:
    def __iter__(self) -> object: ...

    def __next__(self) -> object: ...

class SingleLinkList:
    """单链表"""

    def __init__(self) -> None:
        """
        Make an empty list.

        初始化链表
        """

    @property
    def _data(self) -> object: ...

    @_data.setter
    def _data(self, value: object | None) -> None: ...

    @property
    def _head(self) -> object: ...

    @_head.setter
    def _head(self, value: object | None) -> None: ...

    def __getitem__(self, index: int | slice) -> object:
        """
        The element at `index` (negative counts from the end), or a plain list for a slice.

        Raises:
            IndexError: when `index` lies outside the list.
        """

    def __setitem__(self, index: int | slice, value: object) -> None:
        """
        Replace the element at `index` (or the elements of a slice) by `value`.

        Raises:
            IndexError: when `index` lies outside the list.
        """

    def length(self) -> int:
        """The number of elements."""

    def items(self) -> Iterator[object]:
        """
        Iterate over the elements from position 0 upward.

        The walk compares its position with the length at every step, so an element appended during the walk is yielded too.
        """

    def empty(self) -> bool:
        """True when the list holds no element (it does not clear the list)."""

    def add(self, item: object) -> None:
        """Put `item` in front, at position 0; the others move up one position."""

    def append(self, item: object) -> int:
        """
        Put `item` at the end.

        Returns:
            int: the position of the new element (the new length minus 1).
        """

    def insert(self, index: int, item: object) -> None:
        """
        Put `item` before the element at `index`.

        A position at or past the end appends; a negative one counts from the end and stops at the front. Never raises IndexError.
        """

    def remove(self, index: int) -> object:
        """
        Take the element at `index` out; the later ones move down one position.

        Returns:
            the element removed.
        Raises:
            IndexError: when `index` lies outside the list (an empty list included).
        """

    def view(self, index: int | slice) -> object:
        """
        The stored element at `index` itself, as the subscript read gives it.

        Raises:
            IndexError: when `index` lies outside the list.
        """
