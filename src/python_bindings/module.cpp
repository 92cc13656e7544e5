// The _sumrakit extension module: it adds its functions, then its classes, then its two
// exception types, and does nothing else at load time.
#include <pybind11/pybind11.h>

#include "python_bindings/calculator.h"
#include "python_bindings/errors.h"
#include "python_bindings/functions.h"
#include "python_bindings/program.h"
#include "python_bindings/table_editor.h"
#include "python_bindings/value_classes.h"

namespace pb = pybind11;

PYBIND11_MODULE(_sumrakit, m) {
    pb::options options;
    options.disable_function_signatures();

    sumra::py::register_functions(m);
    sumra::py::register_program(m);
    sumra::py::register_table_editor(m);

    sumra::py::register_calculator(m);
    sumra::py::register_value_classes(m);
    sumra::py::register_evaluated_result(m);

    m.attr("SumraError") = pb::handle(sumra::py::sumra_error_type());
    m.attr("ExpressionError") = pb::handle(sumra::py::expression_error_type());
}
