<?php
// A report page as an application renders it: data built, sorted, grouped and run through a template.
declare(strict_types=1);

const REGIONS = ['Nord', 'Süd', 'Ost', 'West', 'Mitte'];
const PRODUCTS = ['Schraube M4', 'Mutter M4', 'Scheibe 4,3', 'Dübel 6', 'Winkel 40', 'Kabel 3x1,5', 'Klemme', 'Rohr 22'];

function orders(int $count): array {
    mt_srand(42);
    $orders = [];
    for ($i = 1; $i <= $count; $i++) {
        $items = [];
        for ($j = mt_rand(1, 6); $j > 0; $j--) {
            $items[] = ['product' => PRODUCTS[mt_rand(0, count(PRODUCTS) - 1)],
                        'quantity' => mt_rand(1, 250), 'price' => mt_rand(5, 9900) / 100];
        }
        $orders[] = ['number' => sprintf('A-%06d', $i), 'customer' => 'Kunde <' . mt_rand(1, 60) . '> & Söhne',
                     'region' => REGIONS[mt_rand(0, count(REGIONS) - 1)],
                     'date' => date('d.m.Y', 1767225600 + mt_rand(0, 364) * 86400), 'items' => $items];
    }
    return $orders;
}

function total(array $order): float {
    return array_sum(array_map(fn(array $item) => $item['quantity'] * $item['price'], $order['items']));
}

function render(string $template, array $values): string {
    return preg_replace_callback('/\{\{\s*(\w+)\s*\}\}/', fn(array $m) => htmlspecialchars((string)($values[$m[1]] ?? ''), ENT_QUOTES, 'UTF-8'), $template);
}

$orders = orders(400);
foreach ($orders as &$order) {
    $order['total'] = total($order);
}
unset($order);
usort($orders, fn(array $a, array $b) => $b['total'] <=> $a['total'] ?: strcmp($a['number'], $b['number']));
$by_region = [];
foreach ($orders as $order) {
    $by_region[$order['region']][] = $order;
}
ksort($by_region);

$row = '<tr><td>{{ number }}</td><td>{{ date }}</td><td>{{ customer }}</td><td>{{ items }}</td><td class="num">{{ total }}</td></tr>';
header('Content-Type: text/html; charset=utf-8');
echo "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Umsatzbericht</title></head><body>\n";
echo "<h1>Umsatzbericht</h1>\n";
foreach ($by_region as $region => $list) {
    $sum = array_sum(array_column($list, 'total'));
    echo render("<h2>Region {{ region }}: {{ count }} Aufträge, {{ sum }} EUR</h2>\n<table>\n",
                ['region' => $region, 'count' => count($list), 'sum' => number_format($sum, 2, ',', '.')]);
    foreach ($list as $order) {
        $items = implode(', ', array_map(fn(array $item) => $item['quantity'] . ' x ' . $item['product'], $order['items']));
        echo render($row, ['number' => $order['number'], 'date' => $order['date'], 'customer' => $order['customer'],
                           'items' => $items, 'total' => number_format($order['total'], 2, ',', '.')]), "\n";
    }
    echo "</table>\n";
}
echo "<p>Bericht vollständig.</p></body></html>\n";
