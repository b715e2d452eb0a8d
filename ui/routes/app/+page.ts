import { redirectWhenEmpty } from '../../screens/home/redirect';
import type { PageLoad } from './$types';

export const load: PageLoad = () => redirectWhenEmpty();
