class Gaskor:
    """提供软件滤波和仿真的某些计算函数"""

    def __init__(self) -> None: ...

    def func_exp(self, x: object, A: float, B: float, tao: float) -> object:
        """定义一阶指数函数(x单位为ns，A,B单位为mV，tao单位为ns)"""

    def exp_fit(self, data: object, tlist: object, start_index: object | None, stop_index: object | None) -> tuple:
        """1次指数拟合"""

    def iir_coe_cal(self, A: float, B: float, tao: float, Ts: float) -> tuple:
        """由指数函数的参数求取一阶IIR滤波器的系数"""

    def first_order_IIR_filter_soft(self, b0: float, b1: float, a1: float, data: object) -> object:
        """软件一阶IIR滤波"""

    def first_order_IIR_filter_hard_simulation(self, b0: float, b1: float, a1: float, data: object) -> object:
        """用于模拟硬件IIR滤波计算"""

    def fir_coe_cal(self, step_response_data: object, alpha: float, ideal_impulse_position: object) -> object:
        """FIR参数计算"""
