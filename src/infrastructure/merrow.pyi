import multiprocessing.managers

import _cython_3_3_0

import src.infrastructure.lunder


wait_read: _cython_3_3_0.cython_function_or_method = ...

class QueueManager(multiprocessing.managers.BaseManager):
    pass

class Merrow(src.infrastructure.lunder.Lunder):
    """
    RPC transport: frames through the local queue-manager service, receives through the local RPC service.
    """

    def __init__(self, dst: object | None, netif: object | None, **kwargs) -> None: ...

    def __exit__(self, exc_type: object | None, exc_val: object | None, exc_tb: object | None) -> bool: ...

    def send(self, payload: object | None, total: object | None = 1, *args, **kwargs) -> None: ...

    def send_base(self, payload: object | None, flush_tag: object | None = False) -> None: ...

    def recv_by_type(self, type_len: object | None, timeout: object | None = None) -> object: ...

    def recv_batch_by_type(self, type_len: object | None, batch_size: object | None, timeout: object | None = None) -> tuple: ...

    def recv_send(self, payload: object | None, type_len: object | None, batch_size: object | None, timeout: object | None = None, total: object | None = 1) -> tuple: ...

    @property
    def dst_b(self) -> object: ...

    @dst_b.setter
    def dst_b(self, value: object | None) -> None: ...

    @property
    def _msg_queue(self) -> object: ...

    @_msg_queue.setter
    def _msg_queue(self, value: object | None) -> None: ...

    @property
    def _send_queue(self) -> object: ...

    @_send_queue.setter
    def _send_queue(self, value: object | None) -> None: ...

    @property
    def client(self) -> object: ...

    @property
    def _send_cache(self) -> object: ...

    @_send_cache.setter
    def _send_cache(self, value: object | None) -> None: ...

    @property
    def abandoned(self) -> int: ...
