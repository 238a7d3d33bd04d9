export { BuyPanel } from './BuyPanel';
